"""Sorts with several keys: the order in which the caller wrote the keys is
their priority, in the commands handed back to Python, on the document
engine and in SQL ORDER BY. Every other object keeps byte order."""

import pytest

from conftest import registry_of
from docengine import DocEngine

POST = {
    "name": "Post", "collection": "posts", "timestamps": False,
    "fields": {"title": "string", "score": "int"},
    "relations": {"notes": {"model": "Note", "foreignField": "postId"}},
}
NOTE = {"name": "Note", "collection": "notes", "timestamps": False,
        "fields": {"text": "string", "postId": "string", "score": "int"}}
POSTS = [
    {"_id": "p1", "title": "b", "score": 2},
    {"_id": "p2", "title": "a", "score": 1},
    {"_id": "p3", "title": "a", "score": 2},
    {"_id": "p4", "title": "c", "score": 1},
]
NOTES = [
    {"_id": "n1", "postId": "p3", "text": "y", "score": 1},
    {"_id": "n2", "postId": "p3", "text": "x", "score": 1},
    {"_id": "n3", "postId": "p3", "text": "x", "score": 2},
]
# Title first, then score descending; byte order would put score first.
SORT = {"title": 1, "score": -1}
SORTED_IDS = ["p3", "p2", "p1", "p4"]
BYTE_ORDER_IDS = ["p3", "p1", "p2", "p4"]  # what {"score": -1, "title": 1} gives
# Notes by text, then score descending.
NOTE_SORT = {"text": 1, "score": -1}
SORTED_NOTE_IDS = ["n3", "n2", "n1"]


@pytest.fixture
def reg():
    return registry_of([POST, NOTE])


@pytest.fixture
def engine():
    e = DocEngine()
    e.load("posts", POSTS)
    e.load("notes", NOTES)
    return e


def sort_dicts(value):
    """Every dict standing under a "$sort" key, at any depth."""
    if isinstance(value, dict):
        for key, member in value.items():
            if key == "$sort" and isinstance(member, dict):
                yield member
            yield from sort_dicts(member)
    elif isinstance(value, list):
        for member in value:
            yield from sort_dicts(member)


PARAMS = {"s": SORT, "ns": NOTE_SORT, "l": 10, "c": {"title": {"$ne": "z"}, "score": {"$gte": 0}}}

# (method, arguments): every result that carries a sort.
CARRIERS = [
    pytest.param("plan_query", ("Post(sort: $s, condition: $c) { title }", PARAMS), id="aggregate"),
    pytest.param("plan_query", ("Post(sort: $s, limit: $l) { title notes(sort: $ns) { text } }", PARAMS),
                 id="two-phase-and-relation"),
    pytest.param("plan_query_with_count", ("Post(sort: $s, limit: $l) { title notes { text } }", PARAMS),
                 id="with-count"),
    pytest.param("build_pipeline", ("Post(sort: $s) { title notes(sort: $ns) { text } }", PARAMS),
                 id="build-pipeline"),
    pytest.param("plan_query", ("Post(pipeline: $p) { title }", {"p": [{"$sort": SORT}, {"$sort": NOTE_SORT}]}),
                 id="custom-pipeline"),
    pytest.param("plan_federated", ("Post(sort: $s, limit: $l) { title notes(sort: $ns) { text } }", PARAMS),
                 id="federated"),
]


@pytest.mark.parametrize("method,args", CARRIERS)
def test_sort_dicts_come_back_in_the_given_order(reg, method, args):
    out = getattr(reg, method)(*args)
    sorts = list(sort_dicts(out))
    assert sorts
    for sort in sorts:
        assert list(sort) in (list(SORT), list(NOTE_SORT))


def test_other_objects_keep_byte_order(reg):
    plan = reg.plan_query("Post(condition: $c, sort: $s) { title }", PARAMS)
    match = plan["commands"][0]["pipeline"][0]["$match"]
    assert list(match) == ["score", "title"]
    assert list(plan["commands"][0]["pipeline"][-1]["$project"]) == ["_id", "title"]


def test_two_phase_plan_keeps_the_order_for_phase_one_and_the_plan_sort(reg):
    plan = reg.plan_query("Post(sort: $s, limit: $l) { title notes { text } }", PARAMS)
    assert plan["mode"] == "two_phase"
    assert list(plan["sort"]["$sort"]) == ["title", "score"]
    assert list(plan["commands"][0]["pipeline"][0]["$sort"]) == ["title", "score"]


# (query, params, expected ids): sorted on the document engine.
ENGINE_CASES = [
    pytest.param("Post(sort: $s) { title }", {"s": SORT}, SORTED_IDS, id="aggregate"),
    pytest.param("Post(sort: $s) { title }", {"s": {"score": -1, "title": 1}}, BYTE_ORDER_IDS,
                 id="byte-order-given"),
    pytest.param("Post(sort: $s, limit: $l) { title notes { text } }", {"s": SORT, "l": 3}, SORTED_IDS[:3],
                 id="two-phase"),
    pytest.param("Post(sort: $s, skip: $k) { title }", {"s": SORT, "k": 1}, SORTED_IDS[1:], id="skip-only"),
]


@pytest.mark.parametrize("query,params,expected", ENGINE_CASES)
def test_document_engine_sorts_by_the_first_key_first(reg, engine, query, params, expected):
    docs = engine.query(reg, query, params)
    assert [d["_id"] for d in docs] == expected


def test_relation_sort_on_the_document_engine(reg, engine):
    docs = engine.query(reg, "Post(sort: $s, limit: $l) { title notes(sort: $ns) { text score } }",
                        {"s": SORT, "l": 1, "ns": NOTE_SORT})
    assert [d["_id"] for d in docs] == ["p3"]
    assert [n["_id"] for n in docs[0]["notes"]] == SORTED_NOTE_IDS


def test_with_count_on_the_document_engine(reg, engine):
    plan = reg.plan_query_with_count("Post(sort: $s, skip: $k, limit: $l) { title }", {"s": SORT, "k": 2, "l": 2})
    docs = engine.run_plan(reg, plan)
    assert [d["_id"] for d in docs] == SORTED_IDS[2:]
    assert engine.read(plan["countCommand"]) == 4


def test_federated_unit_sorts_in_the_given_order(reg, engine):
    plan = reg.plan_federated("Post(sort: $s) { title }", {"s": SORT})
    unit = plan["sources"][0]
    docs = engine.read(unit["commands"][0])
    assert [d["_id"] for d in docs] == SORTED_IDS


def test_sql_order_by_follows_the_given_order(reg, database):
    database.script("CREATE TABLE posts (_id VARCHAR(10), title VARCHAR(10), score INTEGER)")
    for post in POSTS:
        marks = "$1, $2, $3" if database.backend == "postgres" else "?, ?, ?"
        database.execute(f"INSERT INTO posts (_id, title, score) VALUES ({marks})",
                         [post["_id"], post["title"], post["score"]])
    for sort, expected in [(SORT, SORTED_IDS), ({"score": -1, "title": 1}, BYTE_ORDER_IDS)]:
        plan = reg.plan_query("Post(sort: $s) { title }", {"s": sort})
        stmt = reg.dialect_translate(database.backend, plan["commands"][0])["stmts"][0]
        rows = database.execute(stmt["text"], stmt["params"])
        assert [row[0] for row in rows] == expected
