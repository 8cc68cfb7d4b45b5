"""Filters and writes run on the document engine and, through dialect_translate,
on SQLite, PostgreSQL and MariaDB: the rows each side selects and changes and
the documents it hands back must be the same, and what the document engine
refuses SQL refuses too."""

import mongomock
import pytest

from conftest import registry_of
from differential import Pair, Tables, run_sql, sql_rows

PERSON = {
    "name": "Person",
    "collection": "people",
    "timestamps": False,
    "fields": {"name": "string", "city": "string", "nick": "string", "age": "int", "hits": "int"},
}
PEOPLE = Tables(people={"name": "string", "city": "string", "nick": "string", "age": "int", "hits": "int"})

# Missing members, case and trailing-space variants, quotes, LIKE and
# placeholder characters, non-ASCII text and the extremes of a 64-bit integer.
PEOPLE_DATA = [
    {"_id": "p1", "name": "Ann", "city": "Oslo", "age": 30, "nick": "a"},
    {"_id": "p2", "name": "ann", "city": "Oslo", "age": 25},
    {"_id": "p3", "name": "Ann ", "city": "Bergen"},
    {"_id": "p4", "name": "O'Brien", "city": 'x"; DROP TABLE people; --', "age": 41, "nick": "%"},
    {"_id": "p5", "name": "Zoë", "city": "Ålesund", "age": 0, "nick": "_"},
    {"_id": "p6", "name": "😀", "age": -7, "nick": ""},
    {"_id": "p7", "name": "?$1\\", "city": "Oslo", "age": 9223372036854775807},
    {"_id": "p8", "city": "oslo", "age": -9223372036854775808},
]

FILTERS = [
    {},
    # null stands for a missing member
    {"age": None},
    {"age": {"$eq": None}},
    {"age": {"$ne": None}},
    {"nick": None},
    {"age": {"$in": [None, 30]}},
    {"age": {"$in": [None]}},
    {"age": {"$nin": [None, 30]}},
    {"age": {"$nin": [None]}},
    {"age": {"$in": []}},
    {"age": {"$nin": []}},
    # negations also select the rows without a value
    {"age": {"$ne": 30}},
    {"city": {"$ne": "Oslo"}},
    {"age": {"$nin": [30, 25]}},
    {"age": {"$not": {"$gt": 20}}},
    {"nick": {"$not": {"$in": ["a", "%"]}}},
    {"age": {"$not": {"$eq": None}}},
    {"$nor": [{"city": "Oslo"}, {"age": {"$lt": 1}}]},
    {"$nor": [{"nick": {"$exists": True}}]},
    {"$or": [{"nick": None}, {"age": {"$gte": 40}}]},
    {"$and": [{"city": "Oslo"}, {"$or": [{"age": 30}, {"nick": {"$exists": False}}]}]},
    {"age": {"$exists": False}},
    {"nick": {"$exists": True}},
    # strings compare byte by byte, bound values are never SQL text
    {"name": "ann"},
    {"name": "Ann"},
    {"name": "Ann "},
    {"name": {"$gt": "Z"}},
    {"name": {"$lt": "a"}},
    {"city": {"$gte": "Å"}},
    {"name": "O'Brien"},
    {"city": 'x"; DROP TABLE people; --'},
    {"nick": "%"},
    {"nick": "_"},
    {"nick": ""},
    {"name": "?$1\\"},
    {"name": "😀"},
    {"age": {"$gt": 9223372036854775806}},
    {"age": {"$lte": -9223372036854775808}},
    {"_id": {"$in": ["p1", "p9", "p8"]}},
]


@pytest.fixture(scope="module")
def people_registry():
    return registry_of([PERSON])


@pytest.fixture
def people(people_registry, database):
    return Pair(people_registry, database, PEOPLE, {"people": PEOPLE_DATA})


def ids(docs):
    return sorted(d["_id"] for d in docs)


def test_filters_select_and_change_the_same_rows(people):
    for filter_ in FILTERS:
        find = {"kind": "find", "collection": "people", "filter": filter_, "projection": None}
        on_doc, on_sql = people.run(find)
        assert ids(on_sql) == ids(on_doc), filter_
        count = {"kind": "countDocuments", "collection": "people", "filter": filter_}
        stmt = people.registry.dialect_translate(people.sql.backend, count)["stmts"][0]
        assert people.sql.execute(stmt["text"], stmt["params"])[0][0] == len(on_doc), filter_
        # The same filter in a write changes exactly the selected rows.
        people.run({"kind": "updateMany", "collection": "people", "filter": filter_, "update": {"$inc": {"hits": 1}}})
        people.assert_same_tables(filter_)


def test_find_one_reads_one_row(people):
    cmd = {"kind": "findOne", "collection": "people", "filter": {"city": "Oslo"}, "projection": None}
    on_doc, on_sql = people.run(cmd)
    assert len(on_doc) == len(on_sql) == 1
    assert on_sql[0]["city"] == "Oslo"


def test_rows_without_their_key_stay_apart(people):
    cmd = {"kind": "find", "collection": "people", "filter": {"city": "Oslo"}, "projection": {"_id": 0, "city": 1}}
    on_doc, on_sql = people.run(cmd)
    assert on_sql == on_doc == [{"city": "Oslo"}] * 3


# Filters the document engine refuses. A write holding one is refused; a read
# reports it and selects nothing rather than the rows of the part it could
# render.
REFUSED = [
    {"$or": []},
    {"$and": []},
    {"$nor": []},
    {"$or": [5]},
    {"$nor": {"age": 1}},
    {"age": {"$not": 5}},
    {"city": "Oslo", "age": {"$in": 30}},
    {"city": "Oslo", "$and": [{"age": 30}, "x"]},
]
# The real engine refuses "$not": {} and reads {f: {}} as "f is an empty
# embedded document", which no column holds; mongomock reads both differently,
# so only the SQL side is checked for these.
REFUSED_ON_SQL = [{"age": {}}, {"_id": {}}, {"age": {"$not": {}}}, {"$and": [{"city": "Oslo"}, {"age": {}}]}]
WRITE_REFUSAL = "translate: 写路径条件含无法翻译为 SQL 的部分"


def refused_writes(filter_):
    base = {"collection": "people", "filter": filter_}
    return [
        {**base, "kind": "deleteMany"},
        {**base, "kind": "updateMany", "update": {"$set": {"nick": "x"}}},
        {**base, "kind": "findOneAndUpdate", "update": {"$set": {"nick": "x"}}, "options": {"returnDocument": "after"}},
    ]


@pytest.mark.parametrize("filter_", REFUSED + REFUSED_ON_SQL)
def test_malformed_filters_are_refused(people, filter_):
    backend = people.sql.backend
    for cmd in refused_writes(filter_):
        if filter_ in REFUSED:
            with pytest.raises(mongomock.OperationFailure):
                people.run(cmd)
        with pytest.raises(RuntimeError) as err:
            run_sql(people.registry, people.sql, cmd)
        assert err.value.args == (WRITE_REFUSAL,)
    people.assert_same_tables(filter_)

    find = {"kind": "find", "collection": "people", "filter": filter_, "projection": None}
    result = people.registry.dialect_translate(backend, find)
    assert [u["code"] for u in result["unsupported"]] == ["invalidFilter"]
    assert run_sql(people.registry, people.sql, find) == []
    pipeline = {"kind": "aggregate", "collection": "people", "pipeline": [{"$match": {"city": "Oslo"}}, {"$match": filter_}]}
    assert [u["code"] for u in people.registry.dialect_translate(backend, pipeline)["unsupported"]] == ["invalidFilter"]


# -- writes -------------------------------------------------------------------

NOTE = {
    "name": "Note",
    "collection": "notes",
    "idPrefix": "n_",
    "write": ["creator"],
    "fields": {"title": "string", "city": "string", "n": "int"},
}
# A creator model with timestamps: createdBy, createdAt and updatedAt are
# columns; its archive adds deletedAt.
NOTE_COLUMNS = {"title": "string", "city": "string", "n": "int", "createdBy": "string", "createdAt": "int", "updatedAt": "int"}
NOTES = Tables(notes=NOTE_COLUMNS, notes_deleted={**NOTE_COLUMNS, "deletedAt": "int"})
U1 = {"userId": "u1"}
U2 = {"userId": "u2"}


@pytest.fixture(scope="module")
def notes_registry():
    return registry_of([NOTE])


@pytest.fixture
def notes(notes_registry, database):
    return Pair(notes_registry, database, NOTES, {})


def command(plan):
    assert "needsProbe" not in plan
    return plan["command"]


def write_steps(r):
    """(what the step shows, command) in the order they run."""
    return [
        ("insert adds _id, createdBy and timestamps", command(r.plan_insert("Note", {"title": "a", "city": "Oslo", "n": 1}, now=1, new_id="n1", ctx=U1))),
        ("insert by another creator", command(r.plan_insert("Note", {"title": "e", "city": "Oslo", "n": 5}, now=1, new_id="n5", ctx=U2))),
        (
            "insertMany keeps the members of every document",
            command(r.plan_insert_many("Note", [{"title": "b", "n": 2}, {"title": "c", "city": "Bergen"}, {"n": 4, "city": "Oslo"}], now=2, new_ids=["n2", "n3", "n4"], ctx=U1)),
        ),
        ("updateMany", command(r.plan_update_many("Note", {"city": "Oslo", "n": {"$lt": 5}}, {"$inc": {"n": 10}}, now=3))),
        ("$set to null clears the member", command(r.plan_update_many("Note", {"_id": "n2"}, {"$set": {"city": None}}, now=3))),
        ("findOneAndUpdate changing its filtered column", command(r.plan_update("Note", {"_id": "n1", "n": 11}, {"$set": {"n": 12}}, now=4))),
        ("findOneAndUpdate returning the row before", command(r.plan_update("Note", {"title": "b"}, {"title": "B"}, {"returnDocument": "before"}, now=4))),
        ("findOneAndUpdate matching nothing", command(r.plan_update("Note", {"_id": "zz"}, {"title": "z"}, now=4))),
        ("upsert inserting", command(r.plan_upsert("Note", {"_id": "n9"}, {"title": "up", "city": "Oslo"}, now=5))),
        ("creator-narrowed upsert updating", command(r.plan_upsert("Note", {"_id": "n1"}, {"title": "mine"}, now=5, ctx=U1))),
        ("upsert with $inc and $unset", command(r.plan_update("Note", {"_id": "n3"}, {"$inc": {"n": 5}, "$unset": {"city": ""}}, {"upsert": True}, now=6))),
        ("upsert inserting with $inc", command(r.plan_update("Note", {"_id": "n10"}, {"$inc": {"n": 5}}, {"upsert": True}, now=6))),
        ("upsert returning the row before", command(r.plan_upsert("Note", {"_id": "n4"}, {"title": "four"}, {"returnNew": False}, now=7))),
        ("upsert returning before, inserting", command(r.plan_upsert("Note", {"_id": "n11"}, {"title": "new"}, {"returnNew": False}, now=7))),
    ]


def test_writes_change_and_return_the_same(notes):
    for label, cmd in write_steps(notes.registry):
        on_doc, on_sql = notes.run(cmd)
        if cmd["kind"] == "findOneAndUpdate":
            assert on_sql == on_doc, label
        notes.assert_same_tables(label)


def test_remove_with_archive(notes):
    r = notes.registry
    docs = [{"title": "a", "city": "Oslo", "n": 1}, {"title": "b"}, {"title": "c", "city": "Oslo", "createdAt": 5}]
    notes.run(command(r.plan_insert_many("Note", docs, now=2, new_ids=["n1", "n2", "n3"], ctx=U1)))
    plan = r.plan_remove("Note", {"city": "Oslo"})
    on_doc, on_sql = notes.run(plan["findCommand"])
    assert sorted(on_sql, key=lambda d: d["_id"]) == sorted(on_doc, key=lambda d: d["_id"])
    # Each side archives what it found, then deletes.
    notes.doc.write(r.plan_archive_docs("Note", on_doc, now=9)["command"])
    run_sql(r, notes.sql, r.plan_archive_docs("Note", on_sql, now=9)["command"])
    notes.run(plan["deleteCommand"])
    notes.assert_same_tables("remove")
    assert [d["_id"] for d in sql_rows(notes.sql, NOTES, "notes_deleted")] == ["n1", "n3"]


def upsert(filter_, title, before=False):
    return {
        "kind": "findOneAndUpdate",
        "collection": "notes",
        "filter": filter_,
        "update": {"$set": {"title": title}},
        "options": {"upsert": True, "returnDocument": "before" if before else "after"},
    }


@pytest.mark.parametrize("before", [False, True])
def test_upsert_leaves_a_row_outside_its_filter_alone(notes, before):
    r = notes.registry
    notes.run(command(r.plan_insert("Note", {"title": "t", "city": "Oslo"}, now=1, new_id="n1", ctx=U2)))
    # The row with this "_id" is in another city: the document engine reports
    # a duplicate key and changes nothing; SQL changes nothing and hands back
    # no row.
    cmd = upsert({"_id": "n1", "city": "Bergen"}, "renamed", before)
    with pytest.raises(mongomock.DuplicateKeyError):
        notes.doc.write(cmd)
    assert run_sql(r, notes.sql, cmd) == []
    notes.assert_same_tables("guard")
    # The same for an upsert narrowed to the caller's own documents.
    narrowed = command(r.plan_upsert("Note", {"_id": "n1"}, {"title": "stolen"}, {"returnNew": not before}, now=2, ctx=U1))
    assert narrowed["filter"] == {"$and": [{"_id": "n1"}, {"createdBy": "u1"}]}
    assert run_sql(r, notes.sql, narrowed) == []
    notes.assert_same_tables("narrowed guard")
    # The owner passes the guard.
    owned = command(r.plan_upsert("Note", {"_id": "n1"}, {"title": "mine"}, {"returnNew": not before}, now=3, ctx=U2))
    on_doc, on_sql = notes.run(owned)
    assert on_sql == on_doc and on_sql[0]["title"] == ("t" if before else "mine")
    notes.assert_same_tables("owner")
