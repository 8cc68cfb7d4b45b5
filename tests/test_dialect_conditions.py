"""Filters rendered as SQL conditions: the text per back end, and the rows the
conditions select on real databases."""

import re

import pytest

from conftest import registry_of
from dialect_sql import BACKENDS, create_table, execute

ITEMS = {
    "name": "Item",
    "collection": "items",
    "timestamps": False,
    "fields": {"a": "int", "b": "int", "s": "string", "tags": "array", "m": "object"},
}


@pytest.fixture(scope="module")
def items():
    return registry_of([ITEMS])


def where(registry, backend, filter_):
    """The condition text and params of a filter (via a COUNT statement)."""
    stmt = registry.dialect_translate(backend, {"kind": "countDocuments", "collection": "items", "filter": filter_})["stmts"][0]
    prefix = {"mysql": "SELECT COUNT(*) FROM `items` t", "postgres": 'SELECT COUNT(*) FROM "items" t'}
    head = prefix.get(backend, prefix["postgres"])
    assert stmt["text"].startswith(head)
    rest = stmt["text"][len(head):]
    assert rest == "" or rest.startswith(" WHERE ")
    return rest[len(" WHERE "):], stmt["params"]


# filter, mysql, postgres, sqlite, params
CASES = [
    ({}, "", "", "", []),
    (None, "", "", "", []),
    ([{"a": 1}], "", "", "", []),
    (
        {"a": 1, "b": {"$in": [2, 3]}},
        "(t.`a` = ? AND t.`b` IN (?, ?))",
        '(t."a" = $1 AND t."b" IN ($2, $3))',
        '(t."a" = ? AND t."b" IN (?, ?))',
        [1, 2, 3],
    ),
    ({"a": {"$gt": 1, "$lt": 5}}, "(t.`a` > ? AND t.`a` < ?)", '(t."a" > $1 AND t."a" < $2)', '(t."a" > ? AND t."a" < ?)', [1, 5]),
    (
        {"a": {"$ne": 2, "$eq": 1, "$lte": 9, "$gte": 0}},
        "(((t.`a` = ? AND t.`a` >= ?) AND t.`a` <= ?) AND (t.`a` <> ? OR t.`a` IS NULL))",
        '(((t."a" = $1 AND t."a" >= $2) AND t."a" <= $3) AND (t."a" <> $4 OR t."a" IS NULL))',
        '(((t."a" = ? AND t."a" >= ?) AND t."a" <= ?) AND (t."a" <> ? OR t."a" IS NULL))',
        [1, 0, 9, 2],
    ),
    # A missing value is NULL: comparisons with null test for it, and
    # negations also select it.
    ({"a": None}, "t.`a` IS NULL", 't."a" IS NULL', 't."a" IS NULL', []),
    ({"a": {"$eq": None, "$lte": None}}, "(t.`a` IS NULL AND t.`a` IS NULL)", '(t."a" IS NULL AND t."a" IS NULL)', '(t."a" IS NULL AND t."a" IS NULL)', []),
    ({"a": {"$ne": None}}, "t.`a` IS NOT NULL", 't."a" IS NOT NULL', 't."a" IS NOT NULL', []),
    ({"a": {"$gt": None}}, "0", "FALSE", "0", []),
    ({"a": {"$in": [None]}}, "t.`a` IS NULL", 't."a" IS NULL', 't."a" IS NULL', []),
    ({"a": {"$nin": [None]}}, "t.`a` IS NOT NULL", 't."a" IS NOT NULL', 't."a" IS NOT NULL', []),
    (
        {"a": {"$in": [1, None]}},
        "(t.`a` IN (?) OR t.`a` IS NULL)",
        '(t."a" IN ($1) OR t."a" IS NULL)',
        '(t."a" IN (?) OR t."a" IS NULL)',
        [1],
    ),
    (
        {"a": {"$nin": [None, 1, 2]}},
        "(t.`a` NOT IN (?, ?) AND t.`a` IS NOT NULL)",
        '(t."a" NOT IN ($1, $2) AND t."a" IS NOT NULL)',
        '(t."a" NOT IN (?, ?) AND t."a" IS NOT NULL)',
        [1, 2],
    ),
    ({"a": {"$eq": [1, {"k": 2}]}}, "t.`a` = ?", 't."a" = $1', 't."a" = ?', [[1, {"k": 2}]]),
    ({"b": 1, "a": 2}, "(t.`a` = ? AND t.`b` = ?)", '(t."a" = $1 AND t."b" = $2)', '(t."a" = ? AND t."b" = ?)', [2, 1]),
    # Constant conditions: PostgreSQL wants booleans where MySQL and SQLite take 0 / 1.
    ({"a": {"$in": []}}, "0", "FALSE", "0", []),
    ({"a": {"$nin": []}}, "1", "TRUE", "1", []),
    (
        {"a": {"$nin": [1, 2]}},
        "(t.`a` NOT IN (?, ?) OR t.`a` IS NULL)",
        '(t."a" NOT IN ($1, $2) OR t."a" IS NULL)',
        '(t."a" NOT IN (?, ?) OR t."a" IS NULL)',
        [1, 2],
    ),
    ({"a": {"$exists": True}}, "t.`a` IS NOT NULL", 't."a" IS NOT NULL', 't."a" IS NOT NULL', []),
    ({"a": {"$exists": False}}, "t.`a` IS NULL", 't."a" IS NULL', 't."a" IS NULL', []),
    ({"a": {"$exists": 0}}, "t.`a` IS NOT NULL", 't."a" IS NOT NULL', 't."a" IS NOT NULL', []),
    ({"s": {"$regex": "^x"}}, "t.`s` REGEXP ?", 't."s" ~ $1', 't."s" REGEXP ?', ["^x"]),
    ({"s": {"$regex": 1}}, "", "", "", []),
    ({"$and": [{}, {"a": 1}]}, "t.`a` = ?", 't."a" = $1', 't."a" = ?', [1]),
    # Members beside a logical operator must hold as well.
    ({"$and": [{"a": 1}], "b": 2}, "(t.`a` = ? AND t.`b` = ?)", '(t."a" = $1 AND t."b" = $2)', '(t."a" = ? AND t."b" = ?)', [1, 2]),
    (
        {"s": "x", "$or": [{"a": 1}, {"b": 2}], "$nor": [{"a": 3}]},
        "(((t.`a` = ?) IS NOT TRUE AND (t.`a` = ? OR t.`b` = ?)) AND t.`s` = ?)",
        '(((t."a" = $1) IS NOT TRUE AND (t."a" = $2 OR t."b" = $3)) AND t."s" = $4)',
        '(((t."a" = ?) IS NOT TRUE AND (t."a" = ? OR t."b" = ?)) AND t."s" = ?)',
        [3, 1, 2, "x"],
    ),
    (
        {"$or": [{"a": 1}, {"b": 2}, {"s": "x"}]},
        "((t.`a` = ? OR t.`b` = ?) OR t.`s` = ?)",
        '((t."a" = $1 OR t."b" = $2) OR t."s" = $3)',
        '((t."a" = ? OR t."b" = ?) OR t."s" = ?)',
        [1, 2, "x"],
    ),
    # An element without a condition matches every row, and so does the $or;
    # the values its other elements had bound are taken back.
    ({"$or": [{"a": 1}, {}, {"b": 2}]}, "", "", "", []),
    ({"$and": [{"$or": [{"a": 1}, {}]}, {"b": 2}]}, "t.`b` = ?", 't."b" = $1', 't."b" = ?', [2]),
    # A negation holds where its condition is false or NULL.
    (
        {"$nor": [{"a": 1}, {"b": 2}]},
        "((t.`a` = ? OR t.`b` = ?)) IS NOT TRUE",
        '((t."a" = $1 OR t."b" = $2)) IS NOT TRUE',
        '((t."a" = ? OR t."b" = ?)) IS NOT TRUE',
        [1, 2],
    ),
    ({"$nor": [{"a": 1}, {}]}, "0", "FALSE", "0", []),
    ({"a": {"$not": {"$gt": 5}}}, "(t.`a` > ?) IS NOT TRUE", '(t."a" > $1) IS NOT TRUE', '(t."a" > ?) IS NOT TRUE', [5]),
    ({"a": {"$not": {"$in": []}}}, "(0) IS NOT TRUE", "(FALSE) IS NOT TRUE", "(0) IS NOT TRUE", []),
    # Filters the document engine refuses select nothing, whatever else they hold.
    ({"$nor": {}}, "0", "FALSE", "0", []),
    ({"$nor": {"a": 1}, "b": 1}, "0", "FALSE", "0", []),
    ({"$and": "x", "a": 1}, "0", "FALSE", "0", []),
    ({"$or": [], "a": 1}, "0", "FALSE", "0", []),
    ({"$and": [{"a": 1}, 2]}, "0", "FALSE", "0", []),
    ({"a": {"$in": "x"}, "b": 1}, "0", "FALSE", "0", []),
    ({"a": {"$not": {}}}, "0", "FALSE", "0", []),
    ({"a": {"$not": 5}}, "0", "FALSE", "0", []),
    ({"a": {}, "b": 1}, "0", "FALSE", "0", []),
    ({"$or": [{"a": 1}, {"b": {"$not": {"$in": 1}}}]}, "0", "FALSE", "0", []),
    ({"a": {"$size": 2, "sub": 1}, "$where": "1"}, "", "", "", []),
    # Array and object fields have no column; other dotted keys are one identifier.
    ({"tags": 1, "tags.0": 1, "m.k": 1}, "", "", "", []),
    ({"x.y": 1}, "t.`x.y` = ?", 't."x.y" = $1', 't."x.y" = ?', [1]),
    ({'q"`': 1}, "t.`q\"``` = ?", 't."q""`" = $1', 't."q""`" = ?', [1]),
]


@pytest.mark.parametrize("filter_, mysql, postgres, sqlite, params", CASES)
def test_condition_text(items, filter_, mysql, postgres, sqlite, params):
    expected = {"mysql": mysql, "postgres": postgres, "sqlite": sqlite}
    for backend in BACKENDS:
        assert where(items, backend, filter_) == (expected[backend], params), backend


ROWS = [
    {"_id": "i1", "a": 1, "b": 2, "s": "xa"},
    {"_id": "i2", "a": 2, "b": 3, "s": "yb"},
    {"_id": "i3", "a": 5, "b": None, "s": "xc"},
    {"_id": "i4", "a": None, "b": 1, "s": None},
]
ALL = ["i1", "i2", "i3", "i4"]

# filter, identifiers of the rows it selects
SELECTIONS = [
    ({}, ALL),
    ({"a": 1, "b": {"$in": [2, 3]}}, ["i1"]),
    ({"a": {"$gt": 1, "$lt": 5}}, ["i2"]),
    ({"a": {"$gte": 2}, "s": {"$ne": "xc"}}, ["i2"]),
    ({"a": {"$in": []}}, []),
    ({"a": {"$nin": []}}, ALL),
    ({"$and": [{"a": {"$in": []}}, {"b": 1}]}, []),
    ({"$or": [{"a": {"$nin": []}}, {"b": 1}]}, ALL),
    ({"_id": {"$nin": ["i1", "i3"]}}, ["i2", "i4"]),
    ({"b": {"$exists": False}}, ["i3"]),
    ({"b": {"$exists": True}}, ["i1", "i2", "i4"]),
    ({"s": {"$regex": "^x"}}, ["i1", "i3"]),
    ({"$or": [{"a": 1}, {"b": 1}]}, ["i1", "i4"]),
    ({"$or": [{"a": 1}, {}]}, ALL),
    ({"$or": [{"a": 1}, {"b": 1}], "s": "xa"}, ["i1"]),
    ({"$nor": [{"_id": "i1"}, {"_id": "i2"}]}, ["i3", "i4"]),
    ({"$nor": [{"a": {"$gt": 1}}]}, ["i1", "i4"]),
    ({"a": {"$ne": 1}}, ["i2", "i3", "i4"]),
    ({"b": {"$nin": [1, 2]}}, ["i2", "i3"]),
    ({"b": {"$nin": [1, None]}}, ["i1", "i2"]),
    ({"b": {"$in": [1, None]}}, ["i3", "i4"]),
    ({"s": None}, ["i4"]),
    ({"a": {"$not": {"$lt": 5}}}, ["i3", "i4"]),
    ({"$or": []}, []),
    ({"$nor": [{"_id": "i1"}, {}]}, []),
    ({"_id": {"$not": {"$in": ["i1", "i2"]}}}, ["i3", "i4"]),
    ({"_id": {"$not": {"$in": []}}}, ALL),
    # Dropped parts (array fields, unknown operators) widen the selection.
    ({"tags": "x", "a": {"$gt": 1, "$size": 3}}, ["i2", "i3"]),
]


def test_conditions_select_rows(items, database):
    if database.backend == "sqlite":
        database.connection.create_function(
            "REGEXP", 2, lambda pattern, value: value is not None and re.search(pattern, value) is not None
        )
    create_table(database, "items", {"_id": "id", "a": "int", "b": "int", "s": "key"}, ROWS)
    for filter_, expected in SELECTIONS:
        cmd = {"kind": "find", "collection": "items", "filter": filter_, "projection": {"_id": 1}}
        stmt = items.dialect_translate(database.backend, cmd)["stmts"][0]
        assert sorted(row[0] for row in execute(database, stmt)) == expected, filter_


@pytest.mark.parametrize(
    "cmd",
    [
        {"kind": "find", "collection": "items", "filter": {"_id": {"$in": "{{phase1.ids}}"}}},
        {"kind": "aggregate", "collection": "items", "pipeline": [{"$match": {"a": 1}}, {"$match": {"_id": {"$in": "{{phase1.ids}}"}}}]},
    ],
)
def test_phase_two_command_needs_the_phase_one_ids(items, cmd):
    # Read as it stands, the placeholder would select every row.
    for backend in BACKENDS:
        with pytest.raises(RuntimeError) as err:
            items.dialect_translate(backend, cmd)
        assert err.value.args == ("translate: 条件含未替换的占位符 {{phase1.ids}}（需先填入第一阶段的 _id）",)
