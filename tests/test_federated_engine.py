"""Federated reads executed on the document engine give the documents the
same query gives when every model lives in one source: the join keys the
planner adds for the merge do not reach the caller, and a local field that
holds an array of keys matches by membership."""

import pytest

from conftest import registry_of
from docengine import DocEngine


def models(shop):
    """The models, with Card, Payment and Tag in the source `shop` (None: all
    in the default source)."""
    where = {"datasource": shop} if shop else {}
    return [
        {"name": "User", "collection": "users", "timestamps": False,
         "fields": {"name": "string", "cardId": "string", "tagIds": "array"},
         "relations": {
             "card": {"model": "Card", "type": "one", "localField": "cardId", "foreignField": "_id"},
             "payments": {"model": "Payment", "foreignField": "userId"},
             "tags": {"model": "Tag", "localField": "tagIds", "foreignField": "_id"},
         }},
        {"name": "Card", "collection": "cards", "timestamps": False, "fields": {"number": "string"}, **where},
        {"name": "Payment", "collection": "payments", "timestamps": False,
         "fields": {"amount": "int", "userId": "string"}, **where},
        {"name": "Tag", "collection": "tags", "timestamps": False, "fields": {"label": "string"}, **where},
    ]


DATA = {
    "users": [
        {"_id": "u1", "name": "Ann", "cardId": "k1", "tagIds": ["t3", "t1", "t3"]},
        {"_id": "u2", "name": "Bo", "cardId": "k2", "tagIds": []},
        {"_id": "u3", "name": "Cy", "cardId": "k1"},
    ],
    "cards": [{"_id": "k1", "number": "4111"}, {"_id": "k2", "number": "5500"}],
    "payments": [{"_id": "p1", "amount": 5, "userId": "u1"}, {"_id": "p2", "amount": 7, "userId": "u2"},
                 {"_id": "p3", "amount": 9, "userId": "u1"}],
    "tags": [{"_id": "t1", "label": "red"}, {"_id": "t2", "label": "green"}, {"_id": "t3", "label": "blue"}],
}


@pytest.fixture
def engine():
    e = DocEngine()
    for collection, docs in DATA.items():
        e.load(collection, docs)
    return e


def run_federated(registry, engine, gql, params=None):
    """What a Host does with a federated plan: each unit run on its source,
    the results merged, then post-processed."""
    plan = registry.plan_federated(gql, params)
    results = [engine.run_plan(registry, unit) for unit in plan["sources"]]
    merged = registry.merge_federated(plan, results)
    items = registry.prepare_query(plan["postprocess"], merged)["items"]
    return registry.strip_query(plan["postprocess"], items)["items"]


QUERIES = [
    pytest.param("User(sort: $s) { name card { number } payments { amount } }", id="join-keys"),
    pytest.param("User(sort: $s) { name tags { label } }", id="array-of-keys"),
    pytest.param("User(sort: $s) { name tags { label } card { number } payments { amount userId } }", id="all"),
]


@pytest.mark.parametrize("gql", QUERIES)
def test_federated_documents_match_single_source(engine, gql):
    params = {"s": {"name": 1}}
    federated = registry_of(models("shop"))
    assert len(federated.plan_federated(gql, params)["sources"]) > 1
    expected = engine.query(registry_of(models(None)), gql, params)
    assert run_federated(federated, engine, gql, params) == expected


def test_finished_documents_carry_no_added_join_keys(engine):
    docs = run_federated(registry_of(models("shop")), engine,
                         "User(sort: $s) { name card { number } payments { amount } tags { label } }",
                         {"s": {"name": 1}})
    assert docs[0] == {
        "_id": "u1", "name": "Ann", "card": {"_id": "k1", "number": "4111"},
        "payments": [{"_id": "p1", "amount": 5}, {"_id": "p3", "amount": 9}],
        "tags": [{"_id": "t1", "label": "red"}, {"_id": "t3", "label": "blue"}],
    }


def plan_of(cardinality):
    return {"sources": [{"key": "0"}, {"key": "1"}],
            "join": {"edges": [{"rel": "r", "local": "keys", "foreign": "k", "cardinality": cardinality,
                                "path": [], "key": "1"}]}}


ROWS = [{"k": "a", "n": 1}, {"k": 7, "n": 2}, {"k": "a", "n": 3}, {"k": ["a"], "n": 4}]

# (parent keys, cardinality, attached rows by n)
MEMBERSHIP_CASES = [
    pytest.param(["7", "a", "a"], "many", [1, 2, 3], id="rows-in-row-order-once"),
    pytest.param(["7", "a"], "one", 1, id="one-takes-first-row"),
    pytest.param([], "many", [], id="empty-array"),
    pytest.param([], "one", None, id="empty-array-one"),
    pytest.param(["zz"], "many", [], id="no-member-matches"),
    pytest.param("a", "many", [1, 3], id="scalar-key"),
]


@pytest.mark.parametrize("keys,cardinality,expected", MEMBERSHIP_CASES)
def test_merge_matches_arrays_of_keys_by_membership(registry, keys, cardinality, expected):
    merged = registry.merge_federated(plan_of(cardinality), [[{"_id": 1, "keys": keys}], ROWS])
    attached = merged[0]["r"]
    if isinstance(expected, list):
        assert [row["n"] for row in attached] == expected
    else:
        assert (attached and attached["n"]) == expected


@pytest.mark.parametrize("relation,messages", [
    ({"model": "Tag", "localField": "tagIds", "foreignField": "_id"}, []),
    ({"model": "Tag", "type": "one", "localField": "tagIds", "foreignField": "_id"},
     ["跨源关系 User.r 为 one，tagIds 为数组时只取第一条匹配"]),
    ({"model": "Tag", "foreignField": "userIds"},
     ["跨源关系 User.r 的 userIds 为数组，内存 join 无法按其元素匹配"]),
])
def test_plan_reports_array_keys_the_merge_cannot_match(relation, messages):
    defs = models("shop")
    defs[0]["relations"]["r"] = relation
    defs[3]["fields"]["userIds"] = "array"
    plan = registry_of(defs).plan_federated("User { name r { label } }")
    assert plan["degraded"] == [{"code": "crossSourceArrayKey", "message": m} for m in messages]
