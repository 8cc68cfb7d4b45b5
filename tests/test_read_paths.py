"""Reads executed on the document engine: projections without path
collisions, lookup variables for dotted local fields, the fields asynchronous
computes read, a skip without a limit in counted plans, and embedded objects
selected inside relation items."""

import re

import pytest

from conftest import registry_of
from docengine import DocEngine

ADDRESS = {"type": "object", "fields": {"city": "string", "zip": "string"}}
USER = {
    "name": "User", "collection": "users", "timestamps": False,
    "fields": {"name": "string", "address": ADDRESS, "cost": {"type": "int", "read": ["admin"]},
               "p": {"type": "object", "fields": {"org": "string"}}},
    "relations": {"org": {"model": "Org", "type": "one", "localField": "p.org", "foreignField": "_id"}},
    "computes": {
        "label": {"fn": True, "depends": ["address.city"]},
        "where": {"fn": True, "depends": ["address"]},
        "badge": {"asyncFn": True, "depends": ["name", "address.zip", "cost"]},
    },
}
ORG = {"name": "Org", "collection": "orgs", "timestamps": False, "fields": {"title": "string"}}
COMMENT = {
    "name": "Comment", "collection": "comments", "timestamps": False,
    "fields": {"text": "string", "authorId": "string"},
    "relations": {"author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"}},
}
BOOK = {"name": "Book", "collection": "books", "timestamps": False, "fields": {"title": "string"}}

USERS = [
    {"_id": "u1", "name": "Ann", "cost": 7, "address": {"city": "Oslo", "zip": "0150"}, "p": {"org": "o1"}},
    {"_id": "u2", "name": "Bo", "cost": 9, "address": {"city": "Rome", "zip": "00100"}, "p": {"org": "o2"}},
]
ORGS = [{"_id": "o1", "title": "Acme"}, {"_id": "o2", "title": "Initech"}]
COMMENTS = [{"_id": "c1", "text": "hi", "authorId": "u2"}]
BOOKS = [{"_id": f"b{i}", "title": t} for i, t in enumerate("dbac")]


@pytest.fixture
def reg():
    r = registry_of([USER, ORG, COMMENT, BOOK])
    r.set_fn("label", lambda doc: doc["address"]["city"].upper())
    r.set_fn("where", lambda doc: "/".join(sorted(doc["address"])))
    return r


@pytest.fixture
def engine():
    e = DocEngine()
    e.load("users", USERS)
    e.load("orgs", ORGS)
    e.load("comments", COMMENTS)
    e.load("books", BOOKS)
    return e


OSLO = {"city": "Oslo", "zip": "0150"}

# (query, expected documents): a code-computed field reading address.city
# beside a selection or dependency of the whole address.
COLLISION_CASES = [
    pytest.param("User(condition: $c) { address label }", [{"_id": "u1", "address": OSLO, "label": "OSLO"}],
                 id="selected-field-covers-dependency"),
    pytest.param("User(condition: $c) { where label }", [{"_id": "u1", "where": "city/zip", "label": "OSLO"}],
                 id="dependency-covers-dependency"),
    pytest.param("User(condition: $c) { address.zip where }", [{"_id": "u1", "address": {"zip": "0150"},
                                                                "where": "city/zip"}],
                 id="dependency-covers-selected-path"),
]


@pytest.mark.parametrize("query,expected", COLLISION_CASES)
def test_projection_whole_field_wins_over_dependency_paths(reg, engine, query, expected):
    assert engine.query(reg, query, {"c": {"_id": "u1"}}) == expected


def test_lookup_projection_whole_field_wins(reg, engine):
    plan = reg.plan_query("Comment { text author { address label } }")
    lookup = plan["commands"][0]["pipeline"][0]["$lookup"]
    assert lookup["pipeline"][-1] == {"$project": {"_id": 1, "address": 1, "label": 1}}
    docs = engine.query(reg, "Comment { text author { address label } }")
    assert docs == [{"_id": "c1", "text": "hi",
                     "author": {"_id": "u2", "address": {"city": "Rome", "zip": "00100"}, "label": "ROME"}}]


@pytest.mark.parametrize("local,variable", [
    ("p.org", "rel_p_2eorg"),
    ("p_org", "rel_p_org"),
    ("authorId", "rel_authorId"),
    ("a-b.c", "rel_a_2db_2ec"),
])
def test_lookup_variable_names(local, variable):
    reg = registry_of([
        {"name": "A", "fields": {"x": "string"},
         "relations": {"r": {"model": "B", "localField": local, "foreignField": "_id"}}},
        {"name": "B", "fields": {"y": "string"}},
    ])
    lookup = reg.build_pipeline("A { r { y } }")["pipeline"][0]["$lookup"]
    assert list(lookup["let"]) == [variable]
    assert re.fullmatch(r"rel_[A-Za-z0-9_]+", variable)
    assert lookup["pipeline"][0] == {"$match": {"$expr": {"$eq": ["$_id", "$$" + variable]}}}


def test_dotted_local_field_joins_on_the_document_engine(reg, engine):
    docs = engine.query(reg, "User(sort: $s) { name org { title } }", {"s": {"name": 1}})
    assert docs == [
        {"_id": "u1", "name": "Ann", "org": {"_id": "o1", "title": "Acme"}},
        {"_id": "u2", "name": "Bo", "org": {"_id": "o2", "title": "Initech"}},
    ]


@pytest.mark.parametrize("ctx,kept", [
    (None, {"name": "Ann", "address": OSLO, "cost": 7}),
    ({"userId": "u9", "roles": ["admin"]}, {"name": "Ann", "address": OSLO, "cost": 7}),
    ({"userId": "u9", "roles": ["user"]}, {"name": "Ann", "address": OSLO}),  # cost is unreadable
])
def test_async_dependencies_last_until_strip_query(reg, engine, ctx, kept):
    plan = reg.plan_query("User(condition: $c) { address.city badge }", {"c": {"_id": "u1"}}, ctx)
    docs = engine.run_plan(reg, plan)
    prepared = reg.prepare_query(plan["postprocess"], docs, ctx)
    assert prepared["fnRefs"] == ["badge"]
    [item] = prepared["items"]
    assert item == {"_id": "u1", **kept}  # what the Host evaluates badge from
    item["badge"] = f"{item['name']}@{item['address']['zip']}"
    stripped = reg.strip_query(plan["postprocess"], [item])["items"]
    assert stripped == [{"_id": "u1", "address": {"city": "Oslo"}, "badge": "Ann@0150"}]


def test_strip_query_keeps_selected_dependencies(reg):
    record = reg.plan_query("User { name address badge }")["postprocess"]
    item = {"_id": "u1", "name": "Ann", "address": OSLO, "cost": 7, "badge": "x"}
    assert reg.strip_query(record, [dict(item)])["items"] == [
        {"_id": "u1", "name": "Ann", "address": OSLO, "badge": "x"}]


# (query, params, planned $skip, ids on the engine)
COUNT_CASES = [
    pytest.param("Book(sort: $o, skip: $s) { title }", {"s": 1}, 1, ["b1", "b3", "b0"], id="skip-without-limit"),
    pytest.param("Book(sort: $o, skip: $s, limit: $l) { title }", {"s": 3, "l": 2}, 2, ["b3", "b0"],
                 id="skip-rounded-to-page"),
    pytest.param("Book(sort: $o, skip: $s) { title }", {"s": 3, "page": 1, "pageSize": 2}, 2, ["b3", "b0"],
                 id="page-parameters"),
]


@pytest.mark.parametrize("query,params,skip,ids", COUNT_CASES)
def test_plan_query_with_count_skip(reg, engine, query, params, skip, ids):
    plan = reg.plan_query_with_count(query, {"o": {"title": 1}, **params})
    assert {"$skip": skip} in plan["commands"][0]["pipeline"]
    assert [d["_id"] for d in engine.run_plan(reg, plan)] == ids


@pytest.mark.parametrize("query", [
    "Comment { author { address { city } } }",
    "Comment { author { address.city } }",
])
def test_embedded_object_inside_a_relation_item(reg, engine, query):
    docs = engine.query(reg, query)
    assert docs == [{"_id": "c1", "author": {"_id": "u2", "address": {"city": "Rome"}}}]
