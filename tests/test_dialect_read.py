"""Read commands translated into SQL: the statements per back end, and the
documents they return on real databases once restored."""

import pytest

from conftest import registry_of
from dialect_sql import BACKENDS, create_table, documents, execute, only_statement

USER = {
    "name": "User",
    "collection": "users",
    "timestamps": False,
    "fields": {"name": "string", "age": "int", "tags": "array"},
    "relations": {
        "posts": {"model": "Post", "foreignField": "authorId"},
        "drafts": {"model": "Draft", "foreignField": "authorId"},
    },
}
POST = {
    "name": "Post",
    "collection": "posts",
    "timestamps": False,
    "fields": {"title": "string", "authorId": "string", "tags": "array"},
}


@pytest.fixture(scope="module")
def registry():
    return registry_of([USER, POST])


def translate(registry, backend, cmd):
    return registry.dialect_translate(backend, cmd)


def shape(*columns):
    """Shape columns from (alias, path, isArray) triples."""
    return {"columns": [{"alias": a, "path": p, "isArray": arr, "subShape": None} for a, p, arr in columns]}


def root_shape(*names):
    return shape(*[(n, [n], False) for n in names])


# command, mysql, postgres, sqlite, params, row shape
FIND_CASES = [
    (
        {"kind": "find", "collection": "users", "filter": {"age": {"$gte": 18}}, "projection": {"name": 1}},
        "SELECT t.`_id`, t.`name` FROM `users` t WHERE t.`age` >= ?",
        'SELECT t."_id", t."name" FROM "users" t WHERE t."age" >= $1',
        'SELECT t."_id", t."name" FROM "users" t WHERE t."age" >= ?',
        [18],
        root_shape("_id", "name"),
    ),
    (
        {"kind": "findOne", "collection": "users", "filter": {"_id": "u1"}, "projection": {"_id": 0, "name": 1}},
        "SELECT t.`name` FROM `users` t WHERE t.`_id` = ? LIMIT 1",
        'SELECT t."name" FROM "users" t WHERE t."_id" = $1 LIMIT 1',
        'SELECT t."name" FROM "users" t WHERE t."_id" = ? LIMIT 1',
        ["u1"],
        root_shape("name"),
    ),
    (
        {"kind": "find", "collection": "users", "projection": {"_id": False, "name": True}},
        "SELECT t.`name` FROM `users` t",
        'SELECT t."name" FROM "users" t',
        'SELECT t."name" FROM "users" t',
        [],
        root_shape("name"),
    ),
    (
        {"kind": "find", "collection": "users", "projection": {"_id": 0.0, "name": 1}},
        "SELECT t.`_id`, t.`name` FROM `users` t",
        'SELECT t."_id", t."name" FROM "users" t',
        'SELECT t."_id", t."name" FROM "users" t',
        [],
        root_shape("_id", "name"),
    ),
    # Only exclusions (and values that do not count) select every stored field.
    (
        {"kind": "find", "collection": "users", "filter": {}, "projection": {"x": 0, "y": "1", "z": 1.0}},
        "SELECT t.`_id`, t.`age`, t.`name` FROM `users` t",
        'SELECT t."_id", t."age", t."name" FROM "users" t',
        'SELECT t."_id", t."age", t."name" FROM "users" t',
        [],
        root_shape("_id", "age", "name"),
    ),
    # Nothing left to select: the bare identifier column and an empty shape.
    (
        {"kind": "find", "collection": "users", "projection": {"_id": 0, "tags": 1}},
        "SELECT `_id` FROM `users` t",
        'SELECT "_id" FROM "users" t',
        'SELECT "_id" FROM "users" t',
        [],
        shape(),
    ),
    (
        {"kind": "countDocuments", "collection": "users", "filter": {"age": 1}},
        "SELECT COUNT(*) FROM `users` t WHERE t.`age` = ?",
        'SELECT COUNT(*) FROM "users" t WHERE t."age" = $1',
        'SELECT COUNT(*) FROM "users" t WHERE t."age" = ?',
        [1],
        shape(),
    ),
]


@pytest.mark.parametrize("cmd, mysql, postgres, sqlite, params, row_shape", FIND_CASES)
def test_select_and_count_text(registry, cmd, mysql, postgres, sqlite, params, row_shape):
    expected = {"mysql": mysql, "postgres": postgres, "sqlite": sqlite}
    for backend in BACKENDS:
        result = translate(registry, backend, cmd)
        assert result["backend"] == backend
        assert result["unsupported"] == [] and result["warnings"] == []
        assert result["stmts"] == [
            {"text": expected[backend], "params": params, "isWrite": False, "rowShape": row_shape, "returning": []}
        ]


def test_find_one_is_find_of_one_row(registry):
    cmd = {"kind": "find", "collection": "users", "filter": {"age": 3}, "projection": None}
    find = translate(registry, "sqlite", cmd)
    find["stmts"][0]["text"] += " LIMIT 1"
    assert translate(registry, "sqlite", {**cmd, "kind": "findOne"}) == find


PAGED = [
    {"$match": {"a": 1}},
    {"$match": {"b": 2}},
    {"$sort": {"d": 1, "c": -1}},
    {"$skip": 20},
    {"$limit": 10},
]


def aggregate(pipeline):
    return {"kind": "aggregate", "collection": "users", "pipeline": pipeline}


def test_aggregate_text(registry):
    head = {
        "mysql": "SELECT t.`_id`, t.`age`, t.`name` FROM `users` t",
        "postgres": 'SELECT t."_id", t."age", t."name" FROM "users" t',
        "sqlite": 'SELECT t."_id", t."age", t."name" FROM "users" t',
    }
    tail = {
        "mysql": " WHERE t.`a` = ? AND t.`b` = ? ORDER BY t.`d` ASC, t.`c` DESC LIMIT ? OFFSET ?",
        # Documents order a missing value first; PostgreSQL is told so.
        "postgres": ' WHERE t."a" = $1 AND t."b" = $2 ORDER BY t."d" ASC NULLS FIRST, t."c" DESC NULLS LAST LIMIT $3 OFFSET $4',
        "sqlite": ' WHERE t."a" = ? AND t."b" = ? ORDER BY t."d" ASC, t."c" DESC LIMIT ? OFFSET ?',
    }
    for backend in BACKENDS:
        stmt = only_statement(translate(registry, backend, aggregate(PAGED)))
        assert stmt["text"] == head[backend] + tail[backend]
        assert stmt["params"] == [1, 2, 10, 20]
        assert stmt["rowShape"] == root_shape("_id", "age", "name")
        assert not stmt["isWrite"] and stmt["returning"] == []


# stages, then the paging clause and its params for mysql, postgres, sqlite
PAGING = [
    ([{"$skip": 20}], (" LIMIT 18446744073709551615 OFFSET ?", " OFFSET $1", " LIMIT -1 OFFSET ?"), [20]),
    ([{"$limit": 10}], (" LIMIT ?", " LIMIT $1", " LIMIT ?"), [10]),
    ([{"$limit": 0}], (" LIMIT ?", " LIMIT $1", " LIMIT ?"), [0]),
    ([{"$limit": 3}, {"$skip": 0}], (" LIMIT ?", " LIMIT $1", " LIMIT ?"), [3]),
    ([{"$skip": -4}], ("", "", ""), []),
    ([{"$skip": 2**63}], ("", "", ""), []),
    ([{"$skip": 5}, {"$skip": 2.0}], ("", "", ""), []),
    ([{"$limit": 5}, {"$limit": 2.5}], ("", "", ""), []),
    ([{"$limit": 5}, {"$limit": 7}, {"$skip": 1}], (" LIMIT ? OFFSET ?", " LIMIT $1 OFFSET $2", " LIMIT ? OFFSET ?"), [7, 1]),
    ([{"$limit": -1}], (" LIMIT ?", " LIMIT $1", " LIMIT ?"), [-1]),
]


@pytest.mark.parametrize("stages, clauses, params", PAGING)
def test_paging_clause(registry, stages, clauses, params):
    for backend, clause in zip(BACKENDS, clauses):
        stmt = only_statement(translate(registry, backend, aggregate([{"$project": {"age": 1}}, *stages])))
        assert stmt["text"].endswith("FROM " + ("`users`" if backend == "mysql" else '"users"') + " t" + clause)
        assert stmt["params"] == params


def test_sort_direction_and_ignored_stages(registry):
    stages = [
        {"$sort": {"a": -1.0, "b": "desc", "c": -2, "tags": -1, "posts": 1, "$meta": 1}},
        {"$sort": "x"},
        {"$unwind": "$tags"},
        {"$addFields": {"q": 1}},
        "junk",
        {"$match": {}},
        {"$project": {"name": 1}},
    ]
    result = translate(registry, "sqlite", aggregate(stages))
    stmt = only_statement(result)
    assert stmt["text"] == 'SELECT t."_id", t."name" FROM "users" t ORDER BY t."a" ASC, t."b" ASC, t."c" DESC'
    assert stmt["params"] == []
    # What is left out is said: the unwind, the computed field, and the sort
    # keys that are no column (an operator, a relation, an array field).
    assert [e["code"] for e in result["unsupported"]] == ["stage", "addFields", "sort", "sort", "sort"]
    assert result["unsupported"][0]["stage"] == "$unwind"
    assert [e["key"] for e in result["unsupported"][2:]] == ["tags", "posts", "$meta"]


def test_project_columns(registry):
    # "_id" is always first and may come a second time; relation names are not columns.
    stages = [{"$project": {"age": 1}}, {"$project": {"_id": 1, "name": 1, "posts": 1, "tags": 1}}]
    stmt = only_statement(translate(registry, "mysql", aggregate(stages)))
    assert stmt["text"] == "SELECT t.`_id`, t.`_id`, t.`name` FROM `users` t"
    assert stmt["rowShape"] == root_shape("_id", "_id", "name")


def posts_relation(as_="posts", index=0, path="posts"):
    """The relation column of a posts join: items keyed by their "_id"."""
    prefix = f"{as_}_{index}_"
    items = shape((prefix + "_id", ["_id"], False), (prefix + "authorId", ["authorId"], False), (prefix + "title", ["title"], False))
    return {"alias": prefix + "_id", "path": [path], "isArray": True, "subShape": items}


def test_lookup_join_text(registry):
    lookup = {"$lookup": {"from": "posts", "as": "posts", "localField": "_id", "foreignField": "authorId"}}
    expected = {
        "mysql": "SELECT t.`_id`, t.`name`, r0.`_id` AS `posts_0__id`, r0.`authorId` AS `posts_0_authorId`, "
        "r0.`title` AS `posts_0_title` FROM `users` t LEFT JOIN `posts` r0 ON r0.`authorId` = t.`_id` "
        "ORDER BY t.`_id` ASC, r0.`_id` ASC",
        "postgres": 'SELECT t."_id", t."name", r0."_id" AS "posts_0__id", r0."authorId" AS "posts_0_authorId", '
        'r0."title" AS "posts_0_title" FROM "users" t LEFT JOIN "posts" r0 ON r0."authorId" = t."_id" '
        'ORDER BY t."_id" ASC NULLS FIRST, r0."_id" ASC NULLS FIRST',
    }
    expected["sqlite"] = expected["postgres"].replace(" NULLS FIRST", "")
    for backend in BACKENDS:
        result = translate(registry, backend, aggregate([lookup, {"$project": {"name": 1, "posts": 1}}]))
        stmt = only_statement(result)
        assert stmt["text"] == expected[backend]
        assert stmt["rowShape"] == {"columns": [*root_shape("_id", "name")["columns"], posts_relation()]}
        assert result["warnings"] == [] and result["unsupported"] == []


def test_lookup_matching(registry):
    def run(*lookups):
        stages = [{"$lookup": lk} for lk in lookups] + [{"$project": {"_id": 1}}]
        return translate(registry, "sqlite", aggregate(stages))

    # Matched through its target's collection; the items go where the
    # document engine puts them, under "as".
    by_from = only_statement(run({"from": "posts", "as": "mine"}))
    assert 'r0."title" AS "mine_0_title" FROM "users" t LEFT JOIN "posts" r0 ON r0."authorId" = t."_id"' in by_from["text"]
    assert by_from["rowShape"]["columns"][-1] == posts_relation("mine", 0, "mine")

    # A relation whose target is not registered still joins, without columns;
    # the second join is r1.
    two = only_statement(run({"from": "posts", "as": "posts"}, {"from": "drafts", "as": "drafts"}))
    assert two["text"] == (
        'SELECT t."_id", t."_id", r0."_id" AS "posts_0__id", r0."authorId" AS "posts_0_authorId", '
        'r0."title" AS "posts_0_title" FROM "users" t '
        'LEFT JOIN "posts" r0 ON r0."authorId" = t."_id" LEFT JOIN "drafts" r1 ON r1."authorId" = t."_id" '
        'ORDER BY t."_id" ASC, r0."_id" ASC'
    )

    # A relation's name over another collection is not that relation.
    elsewhere = run({"from": "comments", "as": "posts"})
    assert "JOIN" not in only_statement(elsewhere)["text"]
    assert elsewhere["warnings"] == ["$lookup 关系 posts 无法匹配 schema，跳过 JOIN"]

    unmatched = run({"from": "comments", "as": "comments"})
    assert only_statement(unmatched)["text"] == 'SELECT t."_id", t."_id" FROM "users" t'
    assert unmatched["warnings"] == ["$lookup 关系 comments 无法匹配 schema，跳过 JOIN"]
    assert unmatched["unsupported"] == []

    # A filter shape the lookup builder never writes cannot go into the join:
    # it still joins, and says that the children come unfiltered.
    odd = run({"from": "posts", "as": "posts", "pipeline": [{"$match": {"title": "x"}}]})
    assert "LEFT JOIN" in only_statement(odd)["text"]
    assert odd["warnings"] == [
        "$lookup 关系 posts 含子条件，JOIN 未按该条件过滤，需 Host 自行过滤（_unsupported:childCondition）"
    ]
    assert odd["unsupported"] == [
        {"as": "posts", "code": "childCondition", "reason": "$lookup 子 pipeline 的条件暂未下推到 JOIN"}
    ]

    # A second lookup of a joined relation under another name (a computed
    # field's) does not join it again.
    again = run({"from": "posts", "as": "posts"}, {"from": "posts", "as": "_n", "pipeline": []})
    assert only_statement(again)["text"].count("JOIN") == 1
    assert again["unsupported"] == [
        {"as": "_n", "code": "lookup", "reason": "与已 JOIN 的关系重复的 $lookup 暂未翻译为 SQL"}
    ]


JOIN_TEST = {"$expr": {"$eq": ["$authorId", "$$rel__id"]}}


def test_relation_paging_text():
    """Per-parent paging numbers each parent's items in a derived table; the
    relation's condition is applied before the numbering."""
    registry = registry_of([USER, POST])
    lookup = {
        "from": "posts",
        "as": "posts",
        "pipeline": [
            {"$match": {"$and": [JOIN_TEST, {"title": {"$ne": "x"}}]}},
            {"$sort": {"title": -1}},
            {"$skip": 1},
            {"$limit": 2},
            {"$project": {"_id": 1, "title": 1}},
        ],
    }
    stmt = only_statement(translate(registry, "postgres", aggregate([{"$match": {"age": 3}}, {"$lookup": lookup}, {"$project": {"posts": 1}}])))
    assert stmt["text"] == (
        'SELECT t."_id", r0."_id" AS "posts_0__id", r0."title" AS "posts_0_title" FROM "users" t '
        'LEFT JOIN (SELECT r0.*, ROW_NUMBER() OVER (PARTITION BY r0."authorId" ORDER BY r0."title" DESC NULLS LAST, '
        'r0."_id" ASC NULLS FIRST) AS "__rn" FROM "posts" r0 WHERE (r0."title" <> $1 OR r0."title" IS NULL)) r0 '
        'ON r0."authorId" = t."_id" AND r0."__rn" > $2 AND r0."__rn" <= $3 WHERE t."age" = $4 '
        'ORDER BY t."_id" ASC NULLS FIRST, r0."__rn" ASC NULLS FIRST'
    )
    assert stmt["params"] == ["x", 1, 3, 3]


@pytest.mark.parametrize("name, canonical", [("PostgreSQL", "postgres"), ("PG", "postgres"), ("MySQL", "mysql"), ("SQLITE", "sqlite")])
def test_backend_aliases(registry, name, canonical):
    result = translate(registry, name, {"kind": "countDocuments", "collection": "users"})
    assert result["backend"] == canonical


@pytest.mark.parametrize(
    "backend, cmd, message",
    [
        ("mongo", {"kind": "find", "collection": "users"}, "不支持的后端: mongo"),
        ("MONGO", None, "不支持的后端: MONGO"),
        ("", None, "不支持的后端: "),
        ("sqlite", {"collection": "users"}, "translate: 未支持的命令 kind = "),
        ("sqlite", None, "translate: 未支持的命令 kind = "),
        ("sqlite", {"kind": 1, "collection": "users"}, "translate: 未支持的命令 kind = "),
        ("sqlite", {"kind": "distinct", "collection": "users"}, "translate: 未支持的命令 kind = distinct"),
        ("sqlite", {"kind": "find", "collection": "nope"}, "Schema 未注册（collection = nope）"),
        ("sqlite", {"kind": "aggregate", "collection": 5}, "Schema 未注册（collection = ）"),
    ],
)
def test_translation_errors(registry, backend, cmd, message):
    with pytest.raises(RuntimeError) as err:
        translate(registry, backend, cmd)
    assert err.value.args == (message,)


def selected_columns(registry, collection):
    """The columns a plain find on `collection` selects: they show which schema it found."""
    stmt = only_statement(translate(registry, "sqlite", {"kind": "find", "collection": collection}))
    return [c["alias"] for c in stmt["rowShape"]["columns"]]


def test_schema_found_by_collection_follows_registration():
    a = {"name": "A", "collection": "shared", "timestamps": False, "fields": {"a": "string"}}
    b = {"name": "B", "collection": "shared", "timestamps": False, "fields": {"b": "string"}}
    reg = registry_of([a, b])
    # Of schemas sharing a collection the first registered is found; archives are found too.
    assert selected_columns(reg, "shared") == ["_id", "a"]
    assert selected_columns(reg, "shared_deleted") == ["_id", "a", "createdAt", "deletedAt", "updatedAt"]
    # A is registered again elsewhere: B is found, and A under its new collection.
    reg.register({**a, "collection": "moved"})
    assert selected_columns(reg, "shared") == ["_id", "b"]
    assert selected_columns(reg, "moved") == ["_id", "a"]
    # Back again, A keeps its first position and is found before B once more.
    reg.register({**a, "fields": {"a2": "string"}})
    assert selected_columns(reg, "shared") == ["_id", "a2"]
    with pytest.raises(RuntimeError, match="moved"):
        selected_columns(reg, "moved")


# Execution on real databases.

USERS = [
    {"_id": "u1", "name": "Ann", "age": 30},
    {"_id": "u2", "name": "Bob", "age": 17},
    {"_id": "u3", "name": "Cy", "age": 40},
    {"_id": "u4", "name": "Di", "age": None},
    {"_id": "u5", "name": "Ed", "age": 50},
]
POSTS = [
    {"_id": "p1", "title": "a", "authorId": "u1"},
    {"_id": "p2", "title": "b", "authorId": "u1"},
    {"_id": "p3", "title": "c", "authorId": "u3"},
    {"_id": "p4", "title": "d", "authorId": "u2"},
]


@pytest.fixture
def people(database):
    create_table(database, "users", {"_id": "id", "name": "key", "age": "int"}, USERS)
    create_table(database, "posts", {"_id": "id", "title": "key", "authorId": "key"}, POSTS)
    return database


def test_find_and_count_on_database(registry, people):
    b = people.backend
    cmd = {"kind": "find", "collection": "users", "filter": {"age": {"$gte": 18, "$lt": 45}}, "projection": {"name": 1}}
    found = documents(registry, people, only_statement(translate(registry, b, cmd)))
    assert sorted(found, key=lambda d: d["_id"]) == [{"_id": "u1", "name": "Ann"}, {"_id": "u3", "name": "Cy"}]

    # The null age is left out of the restored document.
    cmd = {"kind": "findOne", "collection": "users", "filter": {"_id": "u4"}, "projection": None}
    assert documents(registry, people, only_statement(translate(registry, b, cmd))) == [{"_id": "u4", "name": "Di"}]

    count = {"kind": "countDocuments", "collection": "users", "filter": {"age": {"$exists": True}}}
    assert execute(people, only_statement(translate(registry, b, count))) == [(4,)]


@pytest.mark.parametrize(
    "stages, names",
    [
        ([{"$skip": 1}, {"$limit": 2}], ["Bob", "Cy"]),
        ([{"$skip": 3}], ["Di", "Ed"]),
        ([{"$limit": 0}], []),
        ([{"$match": {"age": {"$gt": 20}}}, {"$skip": 1}], ["Cy", "Ed"]),
    ],
)
def test_aggregate_paging_on_database(registry, people, stages, names):
    cmd = aggregate([{"$sort": {"name": 1}}, *stages, {"$project": {"name": 1}}])
    found = documents(registry, people, only_statement(translate(registry, people.backend, cmd)))
    assert [d["name"] for d in found] == names


def test_aggregate_join_on_database(registry, people):
    cmd = aggregate(
        [
            {"$match": {"age": {"$gte": 18}}},
            {"$lookup": {"from": "posts", "as": "posts", "localField": "_id", "foreignField": "authorId", "pipeline": []}},
            {"$sort": {"age": -1}},
            {"$project": {"name": 1, "posts": 1}},
        ]
    )
    found = documents(registry, people, only_statement(translate(registry, people.backend, cmd)))
    assert found == [
        {"_id": "u5", "name": "Ed", "posts": []},
        {"_id": "u3", "name": "Cy", "posts": [{"_id": "p3", "authorId": "u3", "title": "c"}]},
        {"_id": "u1", "name": "Ann", "posts": [{"_id": "p1", "authorId": "u1", "title": "a"},
                                               {"_id": "p2", "authorId": "u1", "title": "b"}]},
    ]


def test_relation_condition_goes_into_the_join():
    """The relation item's condition joins only the matching children; its
    values are bound before those of the WHERE clause, as the text reads."""
    registry = registry_of(
        [
            {"name": "User", "collection": "users", "timestamps": False, "fields": {"name": "string"},
             "relations": {"posts": {"model": "Post", "foreignField": "authorId"}}},
            {"name": "Post", "collection": "posts", "timestamps": False,
             "fields": {"title": "string", "authorId": "string"}},
        ]
    )
    cmd = aggregate(
        [
            {"$match": {"name": "Ann"}},
            {"$lookup": {"from": "posts", "as": "posts",
                         "pipeline": [{"$match": {"$and": [JOIN_TEST, {"title": {"$ne": "b"}}]}}]}},
            {"$project": {"name": 1, "posts": 1}},
        ]
    )
    on = {
        "mysql": "LEFT JOIN `posts` r0 ON r0.`authorId` = t.`_id` AND (r0.`title` <> ? OR r0.`title` IS NULL) WHERE t.`name` = ? ORDER BY",
        "postgres": 'LEFT JOIN "posts" r0 ON r0."authorId" = t."_id" AND (r0."title" <> $1 OR r0."title" IS NULL) WHERE t."name" = $2 ORDER BY',
        "sqlite": 'LEFT JOIN "posts" r0 ON r0."authorId" = t."_id" AND (r0."title" <> ? OR r0."title" IS NULL) WHERE t."name" = ? ORDER BY',
    }
    for backend in BACKENDS:
        result = translate(registry, backend, cmd)
        stmt = only_statement(result)
        assert on[backend] in stmt["text"]
        assert stmt["params"] == ["b", "Ann"]
        assert result["warnings"] == [] and result["unsupported"] == []


def test_relation_condition_on_database(people):
    registry = registry_of(
        [
            {"name": "User", "collection": "users", "timestamps": False,
             "fields": {"name": "string", "age": "int"},
             "relations": {"posts": {"model": "Post", "foreignField": "authorId"}}},
            {"name": "Post", "collection": "posts", "timestamps": False,
             "fields": {"title": "string", "authorId": "string"}},
        ]
    )
    plan = registry.plan_query(
        "User(condition: $c, sort: $s) { name, posts(condition: $pc) { title } }",
        {"c": {"age": {"$gte": 18}}, "s": {"age": 1}, "pc": {"title": {"$in": ["a", "c"]}}},
    )
    (command,) = plan["commands"]
    found = documents(registry, people, only_statement(translate(registry, people.backend, command)))
    assert [(d["name"], [p["title"] for p in d["posts"]]) for d in found] == [
        ("Ann", ["a"]),
        ("Cy", ["c"]),
        ("Ed", []),
    ]


def test_quoted_names_on_database(database):
    # Names holding both quote characters stay one identifier each and run.
    table, column = 'od"d`t', 'we"ir`d'
    registry = registry_of([{"name": "Odd", "collection": table, "timestamps": False, "fields": {column: "string"}}])
    create_table(database, table, {"_id": "id", column: "key"}, [{"_id": "1", column: "x"}, {"_id": "2", column: "y"}])
    cmd = {"kind": "find", "collection": table, "filter": {column: {"$in": ["y", "z"]}}, "projection": None}
    assert documents(registry, database, only_statement(translate(registry, database.backend, cmd))) == [
        {"_id": "2", column: "y"}
    ]
    agg = {"kind": "aggregate", "collection": table, "pipeline": [{"$sort": {column: -1}}, {"$limit": 1}]}
    assert documents(registry, database, only_statement(translate(registry, database.backend, agg))) == [
        {"_id": "2", column: "y"}
    ]


def test_long_aliases_stay_whole_and_distinct(database):
    # "{as}_{n}_{field}" past PostgreSQL's 63 bytes would be cut, and two
    # cut aliases could meet; such aliases are shortened and numbered.
    rel = "r" * 50
    fields = {"f" * 20 + "_a": "string", "f" * 20 + "_b": "string"}
    registry = registry_of(
        [
            {"name": "Top", "collection": "top", "timestamps": False, "fields": {"name": "string"},
             "relations": {rel: {"model": "Low", "foreignField": "topId"}}},
            {"name": "Low", "collection": "low", "timestamps": False, "fields": {"topId": "string", **fields}},
        ]
    )
    create_table(database, "top", {"_id": "id", "name": "key"}, [{"_id": "1", "name": "x"}])
    low_columns = {"_id": "id", "topId": "key", **{f: "key" for f in fields}}
    create_table(database, "low", low_columns, [{"_id": "a", "topId": "1", **{f: f[-1] for f in fields}}])
    plan = registry.plan_query("Top { name, %s { %s } }" % (rel, ", ".join(fields)))
    stmt = only_statement(translate(registry, database.backend, plan["commands"][0]))
    aliases = [c["alias"] for c in stmt["rowShape"]["columns"][-1]["subShape"]["columns"]]
    assert len(set(aliases)) == 3
    if database.backend == "postgres":
        assert max(len(a.encode()) for a in aliases) <= 63
    assert documents(registry, database, stmt) == [
        {"_id": "1", "name": "x", rel: [{"_id": "a", **{f: f[-1] for f in fields}}]}
    ]


PARTIAL = {"code": "condition", "reason": "条件中有无法翻译为 SQL 的部分，结果可能多于预期"}


@pytest.mark.parametrize(
    "cmd, entry, warning",
    [
        ({"kind": "find", "collection": "users", "filter": {"tags": "x", "name": "a"}}, PARTIAL,
         "$match 含无法翻译为 SQL 的部分，已忽略该部分（_unsupported:condition）"),
        ({"kind": "countDocuments", "collection": "users", "filter": {"age": {"$where": 1}}}, PARTIAL,
         "$match 含无法翻译为 SQL 的部分，已忽略该部分（_unsupported:condition）"),
        (aggregate([{"$match": {"$text": "x"}}]), PARTIAL,
         "$match 含无法翻译为 SQL 的部分，已忽略该部分（_unsupported:condition）"),
        (aggregate([{"$lookup": {"from": "posts", "as": "posts", "pipeline": [
            {"$match": {"$and": [JOIN_TEST, {"title": {"$near": 1}}]}}, {"$limit": 1}]}}]),
         {**PARTIAL, "as": "posts"},
         "$lookup 关系 posts 的条件含无法翻译为 SQL 的部分，已忽略该部分（_unsupported:condition）"),
    ],
)
def test_partial_conditions_are_reported(registry, cmd, entry, warning):
    # A condition rendered only in part selects more rows than asked for.
    result = translate(registry, "postgres", cmd)
    assert result["unsupported"] == [entry]
    assert result["warnings"] == [warning]


@pytest.mark.parametrize("relation, warned", [
    ({"model": "Post", "type": "one", "localField": "postId", "foreignField": "_id"}, False),
    ({"model": "Post", "type": "one", "foreignField": "authorId"}, True),
    ({"model": "Post", "type": "one", "localField": "postIds", "foreignField": "_id"}, True),
])
def test_to_one_join_that_may_match_several_items_is_reported(relation, warned):
    # The document engine repeats the parent for every item a to-one lookup
    # matches; the rows restore to one parent and one item.
    reg = registry_of([{"name": "Owner", "collection": "owners", "timestamps": False,
                        "fields": {"postId": "string", "postIds": "array"}, "relations": {"post": relation}}, POST])
    plan = reg.plan_query("Owner { post { title } }")
    for backend in BACKENDS:
        warnings = translate(reg, backend, plan["commands"][0])["warnings"]
        assert [w for w in warnings if "to-one" in w] == (
            [f"$lookup 关系 post 为 to-one，按 {relation['foreignField']} 匹配到多条时 SQL 只取第一条，文档库则每条各返回一份父文档"]
            if warned else [])
