"""Every read mode, planned once and executed on the document engine and on
SQLite, PostgreSQL and MariaDB: the finished documents are the same, or the
translation reports what it could not express (and only that differs)."""

import pytest

from conftest import registry_of
from docengine import DocEngine
from sqlreads import SqlHost, create, finish

SCHEMAS = [
    {
        "name": "User",
        "collection": "users",
        "timestamps": False,
        "fields": {"name": "string", "age": "number", "bossId": "string", "teamId": "string", "favIds": "array"},
        "relations": {
            # the keys of the items kept in an array field
            "favorites": {"model": "Post", "localField": "favIds", "foreignField": "_id"},
            "posts": {"model": "Post", "foreignField": "authorId"},
            "boss": {"model": "User", "type": "one", "localField": "bossId", "foreignField": "_id"},
            "reports": {"model": "User", "foreignField": "bossId"},
            "team": {"model": "Team", "type": "one", "localField": "teamId", "foreignField": "_id"},
        },
        # computed in code from fields and from a relation written as GQL
        "computes": {"label": {"fn": True, "depends": ["name", "age", "team { name }"]}},
    },
    {
        "name": "Post",
        "collection": "posts",
        "timestamps": False,
        "fields": {"title": "string", "authorId": "string", "score": "number"},
        "relations": {
            "author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"},
            "comments": {"model": "Comment", "foreignField": "postId"},
        },
    },
    {
        "name": "Comment",
        "collection": "comments",
        "timestamps": False,
        "fields": {"text": "string", "postId": "string", "userId": "string"},
        "relations": {"user": {"model": "User", "type": "one", "localField": "userId", "foreignField": "_id"}},
    },
    {
        "name": "Team",
        "collection": "teams",
        "timestamps": False,
        "fields": {"name": "string"},
        "relations": {"members": {"model": "User", "foreignField": "teamId"}},
        "computes": {
            # an expression the database evaluates
            "shout": {"lookup": {"$concat": ["$name", "!"]}},
            # a lookup of its own whose result an expression reduces
            "size": {
                "lookup": {
                    "from": "users",
                    "let": {"t": "$_id"},
                    "pipeline": [{"$match": {"$expr": {"$eq": ["$teamId", "$$t"]}}}],
                    "addFields": {"$size": "$_size"},
                }
            },
            # computed by the Host later; its relation is injected and stripped
            "digest": {"asyncFn": True, "fnRef": "digest", "depends": ["members { name }"]},
        },
    },
]

TABLES = {
    "users": {"_id": "key", "name": "text", "age": "int", "bossId": "text", "teamId": "text", "favIds": "json"},
    "posts": {"_id": "key", "title": "text", "authorId": "text", "score": "int"},
    "comments": {"_id": "key", "text": "text", "postId": "text", "userId": "text"},
    "teams": {"_id": "key", "name": "text"},
}

DATA = {
    "teams": [{"_id": "t1", "name": "core"}, {"_id": "t2", "name": "édge"}],
    "users": [
        {"_id": "u1", "name": "Ann", "age": 52, "teamId": "t1", "favIds": ["p4", "p2"]},
        {"_id": "u2", "name": "Bob", "age": 31, "bossId": "u1", "teamId": "t1", "favIds": []},
        {"_id": "u3", "name": "Cy", "age": 45, "bossId": "u1", "teamId": "t2"},
        {"_id": "u4", "name": "Zoë", "age": 23, "bossId": "u2", "favIds": ["p7", "p9"]},
        {"_id": "u5", "name": "al", "age": 38, "bossId": "u9"},
        {"_id": "u6", "name": "Éva", "age": 29, "bossId": "u3", "teamId": "t2"},
    ],
    "posts": [
        {"_id": "p1", "title": "intro", "authorId": "u1", "score": 5},
        {"_id": "p2", "title": "Beta", "authorId": "u1", "score": 9},
        {"_id": "p3", "title": "alpha", "authorId": "u1", "score": 1},
        {"_id": "p4", "title": "gamma", "authorId": "u2", "score": 7},
        {"_id": "p5", "title": "delta", "authorId": "u3", "score": 3},
        {"_id": "p6", "title": "omega", "authorId": "u3", "score": 8},
        {"_id": "p7", "title": "orphan", "authorId": "u8", "score": 2},
    ],
    "comments": [
        {"_id": "c1", "text": "nice", "postId": "p1", "userId": "u2"},
        {"_id": "c2", "text": "meh", "postId": "p1", "userId": "u3"},
        {"_id": "c3", "text": "wow", "postId": "p2", "userId": "u4"},
        {"_id": "c4", "text": "hm", "postId": "p4", "userId": "u1"},
        {"_id": "c5", "text": "ok", "postId": "p4", "userId": "u9"},
        {"_id": "c6", "text": "yes", "postId": "p1", "userId": "u1"},
    ],
}


def _label(doc):
    team = doc.get("team") or {}
    return f"{doc.get('name')}/{doc.get('age')}/{team.get('name')}"


@pytest.fixture(scope="module")
def registry():
    reg = registry_of(SCHEMAS)
    reg.set_fn("label", _label)
    return reg


@pytest.fixture(scope="module")
def engine():
    doc = DocEngine()
    for collection, docs in DATA.items():
        doc.load(collection, docs)
    return doc


@pytest.fixture
def host(registry, database):
    for table, columns in TABLES.items():
        create(database, table, columns, DATA[table])
    return SqlHost(registry, database)


# name, gql, params, the unsupported codes the translation must report
QUERIES = [
    ("find", "User(condition: $c) { name, age }", {"c": {"age": {"$gte": 30}}}, set()),
    ("find all", "User { name, bossId }", {}, set()),
    (
        "to-one and self",
        "User(sort: $s) { name, boss { name }, team { name } }",
        {"s": {"name": 1}},
        set(),
    ),
    (
        "to-many twice",
        "User(sort: $s) { name, posts { title, score }, reports { name, age } }",
        {"s": {"age": -1}},
        set(),
    ),
    (
        "nested to any depth",
        "User(sort: $s) { name, posts { title, comments { text, user { name, team { name } } }, author { name } } }",
        {"s": {"_id": 1}},
        set(),
    ),
    (
        "keys in an array field",
        "User(sort: $s) { name, favorites(condition: $fc) { title, author { name } } }",
        {"s": {"name": 1}, "fc": {"score": {"$gt": 1}}},
        set(),
    ),
    (
        "relation options",
        "User(sort: $s) { name, posts(condition: $pc, sort: $ps, skip: $pk, limit: $pl) { title, score } }",
        {"s": {"name": -1}, "pc": {"score": {"$gte": 2}}, "ps": {"score": -1}, "pk": 1, "pl": 2},
        set(),
    ),
    (
        "relation sorted through its own to-one relation",
        "Team(sort: $s) { name, members(sort: $ms) { name, boss { name } } }",
        {"s": {"name": 1}, "ms": {"boss.name": -1}},
        {"addFields", "computeLookup"},
    ),
    (
        "relation limit under a relation",
        "Post(sort: $s) { title, comments(sort: $cs, limit: $cl) { text }, author { name, posts(limit: $al) { title } } }",
        {"s": {"title": 1}, "cs": {"text": -1}, "cl": 2, "al": 1},
        set(),
    ),
    (
        "two-phase page",
        "User(condition: $c, sort: $s, skip: $k, limit: $l) { name, posts(sort: $ps) { title }, boss { name } }",
        {"c": {"age": {"$lt": 50}}, "s": {"age": 1}, "k": 1, "l": 3, "ps": {"title": 1}},
        set(),
    ),
    (
        "sort through a to-one relation, paged",
        "Post(sort: $s, limit: $l, skip: $k) { title, author { name }, comments { text } }",
        {"s": {"author.name": -1, "title": 1}, "l": 4, "k": 1},
        set(),
    ),
    (
        "paging without relations",
        "Post(sort: $s, skip: $k, limit: $l) { title, score }",
        {"s": {"score": -1}, "k": 2, "l": 3},
        set(),
    ),
    ("computed in code", "User(sort: $s) { name, label }", {"s": {"name": 1}}, set()),
    ("computed in code, find", "User(condition: $c) { name, label }", {"c": {"bossId": "u1"}}, set()),
    (
        "computed fields of each kind",
        "Team(sort: $s) { name, shout, size, digest }",
        {"s": {"name": 1}},
        {"addFields", "computeLookup"},
    ),
    (
        "custom pipeline",
        "User(pipeline: $p) { name }",
        # Tables keep no column for list fields: the custom pipeline projects.
        {"p": [{"$match": {"age": {"$gt": 25}}}, {"$sort": {"age": -1}}, {"$skip": 1}, {"$limit": 3},
               {"$project": {"name": 1, "bossId": 1}}]},
        set(),
    ),
    (
        "custom pipeline with a stage SQL lacks",
        "User(pipeline: $p) { name }",
        {"p": [{"$match": {"age": {"$gt": 25}}}, {"$group": {"_id": "$teamId"}}]},
        {"stage"},
    ),
]


def _without(doc, names):
    return {k: v for k, v in doc.items() if k not in names}


@pytest.mark.parametrize("name, gql, params, reported", QUERIES, ids=[q[0] for q in QUERIES])
def test_query_documents_match(registry, engine, host, name, gql, params, reported):
    plan = registry.plan_query(gql, params)
    expected = finish(registry, plan, engine.run_plan(registry, plan))
    got = finish(registry, plan, host.run_plan(plan))

    codes = {entry["code"] for entry in host.unsupported}
    assert codes == reported, host.warnings
    assert len(host.warnings) >= len(host.unsupported)
    if "stage" in codes:
        # The statement ran without the stage: nothing to compare it with.
        return
    differing = {f for entry in host.unsupported if entry["code"] == "addFields" for f in entry["fields"]}
    if not any("$sort" in stage for c in plan["commands"] for stage in c.get("pipeline", [])):
        # Without a sort the order of rows is the engine's own.
        expected = sorted(expected, key=lambda d: d["_id"])
        got = sorted(got, key=lambda d: d["_id"])
    assert [_without(d, differing) for d in got] == [_without(d, differing) for d in expected]
    assert expected, "the case must return documents"


def test_reported_difference_is_the_real_one(registry, engine, host):
    # What the translation reports as not computed is exactly what differs.
    plan = registry.plan_query("Team(sort: $s) { name, shout, size }", {"s": {"name": 1}})
    expected = finish(registry, plan, engine.run_plan(registry, plan))
    got = finish(registry, plan, host.run_plan(plan))
    (added,) = [e for e in host.unsupported if e["code"] == "addFields"]
    assert added["fields"] == ["shout", "size"]
    assert [(d["shout"], d["size"]) for d in expected] == [("core!", 2), ("édge!", 2)]
    assert all("shout" not in d and "size" not in d for d in got)
    assert [_without(d, {"shout", "size"}) for d in expected] == got


@pytest.mark.parametrize(
    "filter",
    [None, {"age": {"$gte": 30}}, {"$or": [{"name": "Ann"}, {"bossId": "u1"}]}, {"teamId": {"$exists": False}},
     {"name": "nobody"}],
)
def test_counts_and_exists_match(registry, engine, host, filter):
    count = registry.plan_count("User", filter)
    assert host.read(count) == engine.read(count)
    # findOne may take any matching document: one of the engine's matches, or
    # none when the engine has none.
    matching = {d["_id"] for d in engine.read({"kind": "find", "collection": "users", "filter": filter, "projection": None})}
    found = host.read(registry.plan_exists("User", filter))
    assert len(found) == min(1, len(matching))
    assert {d["_id"] for d in found} <= matching
    assert host.unsupported == []


def test_to_one_shape_and_unique_items(registry, host):
    # A to-one relation is an object, absent without a match; to-many items
    # are not multiplied by a second to-many join.
    plan = registry.plan_query("User(sort: $s) { name, boss { name }, posts { title }, reports { name } }", {"s": {"_id": 1}})
    docs = {d["_id"]: d for d in finish(registry, plan, host.run_plan(plan))}
    assert docs["u2"]["boss"] == {"_id": "u1", "name": "Ann"}
    assert "boss" not in docs["u1"] and "boss" not in docs["u5"]
    assert [p["_id"] for p in docs["u1"]["posts"]] == ["p1", "p2", "p3"]
    assert [r["_id"] for r in docs["u1"]["reports"]] == ["u2", "u3"]
