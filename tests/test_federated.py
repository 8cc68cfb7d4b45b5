"""plan_federated and merge_federated: queries whose relations cross data sources."""

import copy

import pytest

import quillmoor
from bounded import result_of
from conftest import registry_of

MODELS = [
    {"name": "User", "collection": "users", "timestamps": False,
     "fields": {"name": "string", "walletId": "string", "secretKey": {"type": "string", "read": ["admin"]},
                "address": {"type": "object", "fields": {"city": "string"}}},
     "relations": {
         "orders": {"model": "Order", "foreignField": "userId"},
         "wallet": {"model": "Wallet", "type": "one", "localField": "walletId", "foreignField": "_id"},
         "vault": {"model": "Wallet", "type": "one", "localField": "secretKey", "foreignField": "_id"},
         "profile": {"model": "Profile", "type": "one", "foreignField": "userId"},
         "ghost": {"model": "Ghost"},
     }},
    {"name": "Order", "collection": "orders", "datasource": "shop", "timestamps": False,
     "fields": {"total": "number", "userId": "string", "meta": {"type": "object", "fields": {"tag": "string"}}},
     "relations": {
         "items": {"model": "Item", "foreignField": "orderId"},
         "shipment": {"model": "Shipment", "type": "one", "foreignField": "orderId"},
     }},
    # The join key orderId is not a declared field.
    {"name": "Item", "collection": "items", "datasource": "catalog", "timestamps": False,
     "fields": {"sku": "string"}},
    {"name": "Wallet", "collection": "wallets", "datasource": "shop", "timestamps": False,
     "fields": {"balance": "number"}},
    {"name": "Profile", "collection": "profiles", "timestamps": False, "fields": {"bio": "string", "userId": "string"}},
    {"name": "Shipment", "collection": "shipments", "datasource": "shop", "timestamps": False,
     "fields": {"carrier": "string", "trackingId": "string"},
     "relations": {"parcels": {"model": "Item", "localField": "trackingId", "foreignField": "tracking"}}},
    {"name": "Legacy", "collection": "legacy", "timestamps": False,
     "relations": {"orders": {"model": "Order", "type": "belongsTo", "foreignField": "legacyId"}}},
    {"name": "Secret", "collection": "secrets", "timestamps": False, "read": ["editor"], "fields": {"code": "string"},
     "relations": {"orders": {"model": "Order", "type": "hasMany", "foreignField": "secretId"}}},
    {"name": "Note", "collection": "notes", "timestamps": False, "read": ["creator", "editor"],
     "fields": {"text": "string"}, "relations": {"orders": {"model": "Order", "foreignField": "noteId"}}},
    # An asynchronous compute that needs a relation from another source.
    {"name": "Article", "collection": "articles", "timestamps": False, "fields": {"title": "string"},
     "relations": {"orders": {"model": "Order", "foreignField": "articleId"}},
     "computes": {"summary": {"asyncFn": True, "depends": ["orders { total }"]}}},
]

MEMBER = {"userId": "u1", "roles": ["member"]}
EDITOR = {"userId": "u1", "roles": ["editor"]}
OWNER = {"createdBy": "u1"}


@pytest.fixture(scope="module")
def reg():
    return registry_of(MODELS)


def aggregate(coll, *pipelines):
    return [{"collection": coll, "kind": "aggregate", "pipeline": p} for p in pipelines]


def find(coll, filter_, projection):
    return [{"collection": coll, "filter": filter_, "kind": "find", "projection": projection}]


def project(*fields):
    return {"$project": {"_id": 1, **{f: 1 for f in fields}}}


def edge(parent, rel, local, foreign, cardinality, path, key):
    return {"parent": parent, "rel": rel, "local": local, "foreign": foreign, "cardinality": cardinality,
            "path": path, "key": key}


def ast(fields, relations=None, params=None):
    return {"fields": fields, "params": params or {}, "relations": relations or {}}


# ---------------------------------------------------------------------------
# Planning


def test_cross_source_plan(reg):
    plan = reg.plan_federated("User { name orders { total } wallet { balance } }")
    assert plan == {
        "v": 1,
        "kind": "federated",
        "root": "User",
        "sources": [
            # The root selects the wallet's local field, the orders unit its foreign field.
            {"key": "0", "source": "default", "model": "User", "mode": "aggregate",
             "commands": aggregate("users", [project("name", "walletId")]), "sort": None},
            {"key": "1", "source": "shop", "model": "Order", "mode": "aggregate",
             "commands": aggregate("orders", [project("total", "userId")]), "sort": None},
            {"key": "2", "source": "shop", "model": "Wallet", "mode": "aggregate",
             "commands": aggregate("wallets", [project("balance")]), "sort": None},
        ],
        "join": {"edges": [edge("User", "orders", "_id", "userId", "many", [], "1"),
                           edge("User", "wallet", "walletId", "_id", "one", [], "2")],
                 "type": "hash"},
        # The record holds the query as written: the merged relations stay, the join keys go.
        "postprocess": {
            "ast": {"model": "User", **ast(["name"], {"orders": ast(["total"]),
                                                      "wallet": ast(["balance"])})},
            "inject": None,
        },
        "degraded": [],
    }


def test_many_cross_source_items_add_each_key_once():
    # Thirty items, in descending name order, over fifteen local fields: odd
    # ones declared, even ones not (the projection would leave those out).
    # Items share keys in pairs; key k01 is selected by the query already.
    keys = [f"k{i // 2:02d}" for i in range(30)]
    rels = [f"r{i:02d}" for i in range(30)][::-1]
    hub = {"name": "Hub", "timestamps": False,
           "fields": {"name": "string", **{k: "string" for k in keys if int(k[1:]) % 2}},
           "relations": {rel: {"model": "Far", "type": "one", "localField": key, "foreignField": "_id"}
                         for rel, key in zip(rels, keys)}}
    far = {"name": "Far", "datasource": "other", "timestamps": False, "fields": {"x": "string"},
           "relations": {"deep": {"model": "Deep", "foreignField": "farId"}}}
    deep = {"name": "Deep", "datasource": "third", "timestamps": False, "fields": {"y": "string"}}
    reg = registry_of([deep, far, hub])
    items = " ".join(f"{rel} {{ x deep {{ y }} }}" for rel in rels)
    plan = reg.plan_federated(f"Hub {{ name k01 {items} }}")

    unique_keys = sorted(set(keys))
    root_stages = plan["sources"][0]["commands"][0]["pipeline"]
    assert root_stages == [{"$project": {"_id": 1, "name": 1, **{k: 1 for k in unique_keys}}}]
    ast_root = plan["postprocess"]["ast"]
    # Post-processing reads the query as written, without the added keys.
    assert ast_root["fields"] == ["name", "k01"]
    assert list(ast_root["relations"]) == sorted(rels)
    assert all(node["relations"] == {"deep": {"fields": ["y"], "params": {}, "relations": {}}}
               for node in ast_root["relations"].values())
    edges = plan["join"]["edges"]
    assert [e["rel"] for e in edges] == rels + ["deep"] * 30
    assert all(e["path"] == [rel] for e, rel in zip(edges[30:], rels))


# (query, params, ctx): the single-source plan is the ordinary read plan.
SINGLE_SOURCE_CASES = [
    pytest.param("User { name profile { bio } address { city } }", None, None, id="lookup-and-object-field"),
    pytest.param("User(condition: $c, sort: $s, limit: $l) { name profile { bio } }",
                 {"c": {"name": "a"}, "s": {"name": 1}, "l": 5}, None, id="two-phase"),
    pytest.param("User(condition: $c) { name }", {"c": {"name": "a"}}, MEMBER, id="find-with-context"),
    pytest.param("Order { total shipment { carrier } }", None, None, id="root-in-other-source"),
    pytest.param("Note { text }", None, MEMBER, id="owner-without-condition"),
    pytest.param("Note(condition: $c) { text }", {"c": {"a": 1}}, MEMBER, id="owner-merged-into-condition"),
    pytest.param("User(pipeline: $p) { name profile { bio } }", {"p": [{"$group": {"_id": 1}}]}, None,
                 id="user-pipeline-without-crossing"),
]


@pytest.mark.parametrize("query,params,ctx", SINGLE_SOURCE_CASES)
def test_single_source_is_the_ordinary_plan(reg, query, params, ctx):
    plan = reg.plan_federated(query, copy.deepcopy(params), ctx)
    ordinary = reg.plan_query(query, copy.deepcopy(params), ctx)
    root = ordinary["postprocess"]["ast"]["model"] if ordinary["postprocess"] else query.split("(")[0]
    assert plan["root"] == root
    assert plan["sources"] == [{"key": "0", "source": reg.schema_datasource(root) or "default", "model": root,
                                "mode": ordinary["mode"], "commands": ordinary["commands"],
                                "sort": ordinary["sort"]}]
    assert plan["postprocess"] == ordinary["postprocess"]
    assert plan["join"] == {"edges": [], "type": "hash"}
    assert plan["degraded"] == []


def test_chain_over_three_sources(reg):
    plan = reg.plan_federated("User { name orders { total items { sku } } }")
    # The deeper unit is numbered first, but merge order puts parents first.
    assert [(u["key"], u["model"], u["source"]) for u in plan["sources"]] == [
        ("0", "User", "default"), ("2", "Order", "shop"), ("1", "Item", "catalog")]
    assert plan["join"]["edges"] == [edge("User", "orders", "_id", "userId", "many", [], "2"),
                                     edge("Order", "items", "_id", "orderId", "many", ["orders"], "1")]
    # orderId is not a declared field of Item; it is fetched all the same.
    assert plan["sources"][2]["commands"] == aggregate("items", [project("orderId", "sku")])
    assert plan["postprocess"]["ast"]["relations"] == {"orders": ast(["total"], {"items": ast(["sku"])})}


def test_crossing_below_an_in_source_relation(reg):
    plan = reg.plan_federated("Order { total shipment { carrier parcels { sku } } }")
    assert [(u["key"], u["model"], u["source"]) for u in plan["sources"]] == [
        ("0", "Order", "shop"), ("1", "Item", "catalog")]
    assert plan["join"]["edges"] == [edge("Shipment", "parcels", "trackingId", "tracking", "many", ["shipment"], "1")]
    # The looked-up shipment selects the local key; the parcels unit the foreign one.
    lookup = plan["sources"][0]["commands"][0]["pipeline"][0]["$lookup"]
    assert lookup["pipeline"][-1] == project("carrier", "trackingId")
    assert plan["sources"][1]["commands"] == aggregate("items", [project("sku", "tracking")])
    assert plan["postprocess"]["ast"]["relations"] == {"shipment": ast(["carrier"], {"parcels": ast(["sku"])})}


# (query, ctx, unit position, expected commands): join keys and whole-document selections.
JOIN_KEY_CASES = [
    # A unit that selects nothing keeps fetching whole documents.
    pytest.param("User { name orders {} }", None, 1, aggregate("orders", []), id="unit-whole-documents"),
    pytest.param("User { wallet { balance } }", None, 0, aggregate("users", []), id="root-whole-documents"),
    pytest.param("User { address { city } wallet { balance } }", None, 0,
                 aggregate("users", [project("address.city", "walletId")]), id="root-object-field-selection"),
    pytest.param("User { orders { meta { tag } } }", None, 1,
                 aggregate("orders", [project("meta.tag", "userId")]), id="unit-object-field-selection"),
    pytest.param("User { name walletId wallet { balance } }", None, 0,
                 aggregate("users", [project("name", "walletId")]), id="key-already-selected"),
    # The key is fetched even where the caller may not read it (post-processing removes it).
    pytest.param("User { name vault { balance } }", MEMBER, 0,
                 aggregate("users", [project("name", "secretKey")]), id="unreadable-local-key"),
]


@pytest.mark.parametrize("query,ctx,position,commands", JOIN_KEY_CASES)
def test_join_keys(reg, query, ctx, position, commands):
    assert reg.plan_federated(query, None, ctx)["sources"][position]["commands"] == commands


def paging(model, rel, arg):
    return {"code": "crossSourceChildPaging", "message": f"跨源关系 {model}.{rel} 的 ${arg} 无法按父下推"}


def sort_entry(key):
    return {"code": "crossSourceSort", "message": f"跨源排序无法下推: {key}"}


# (query, params, degraded)
DEGRADED_CASES = [
    pytest.param("User { orders(sort: $s, skip: $k, limit: $l) { total } }", {"s": {"total": 1}, "k": None, "l": 5},
                 [paging("User", "orders", "sort"), paging("User", "orders", "limit")], id="child-paging"),
    pytest.param("User { orders(limit: $l) { total } }", {}, [], id="child-paging-parameter-missing"),
    pytest.param("User { orders { items(skip: $k) { sku } } }", {"k": 2}, [paging("Order", "items", "skip")],
                 id="nested-child-paging"),
    pytest.param("User { profile(limit: $l) { bio } }", {"l": 1}, [], id="in-source-paging-is-pushed-down"),
    pytest.param("User(sort: $s) { name orders { total } }",
                 {"s": {"orders.total": -1, "name": 1, "ordersX": 1, "orders": 1}},
                 [sort_entry("orders"), sort_entry("orders.total")], id="root-sort-by-key-order"),
    pytest.param("User(sort: $s) { profile { bio } orders { items { sku } } }", {"s": {"profile.bio": 1, "items": 1}},
                 [], id="sort-on-in-source-and-nested-relations"),
    pytest.param("User(sort: $s) { orders { total } }", {"s": "orders"}, [], id="sort-not-an-object"),
    # Paging entries come from the split, before the root sort is examined.
    pytest.param("User(sort: $s) { orders(limit: $l) { total } }", {"s": {"orders": 1}, "l": 3},
                 [paging("User", "orders", "limit"), sort_entry("orders")], id="paging-then-sort"),
]


@pytest.mark.parametrize("query,params,degraded", DEGRADED_CASES)
def test_degraded(reg, query, params, degraded):
    assert reg.plan_federated(query, params)["degraded"] == degraded


def test_degraded_arguments_stay_on_their_units(reg):
    plan = reg.plan_federated("User(sort: $s) { name orders(sort: $o, limit: $l) { total } }",
                              {"s": {"orders.total": -1}, "o": {"total": 1}, "l": 5})
    assert plan["sources"][0]["commands"] == aggregate("users", [{"$sort": {"orders.total": -1}}, project("name")])
    assert plan["sources"][1]["commands"] == aggregate(
        "orders", [{"$sort": {"total": 1}}, {"$limit": 5}, project("total", "userId")])


# (query, ctx, root commands): the owner condition of the root model.
OWNER_CASES = [
    pytest.param("Note { text orders { total } }", MEMBER, find("notes", OWNER, project("text")["$project"]),
                 id="no-condition-argument"),
    pytest.param("Note(condition: $c) { text orders { total } }", MEMBER,
                 find("notes", {"$and": [{"a": 1}, OWNER]}, project("text")["$project"]), id="merged"),
    pytest.param("Note { text orders { total } }", EDITOR, aggregate("notes", [project("text")]), id="editor"),
    pytest.param("Note { text orders { total } }", None, aggregate("notes", [project("text")]), id="no-context"),
]


@pytest.mark.parametrize("query,ctx,commands", OWNER_CASES)
def test_owner_condition(reg, query, ctx, commands):
    params = {"c": {"a": 1}}
    plan = reg.plan_federated(query, params, ctx)
    assert plan["sources"][0]["commands"] == commands
    assert len(plan["sources"]) == 2
    assert params == {"c": {"a": 1}}  # the caller's parameters are not changed


def test_injected_cross_source_relation(reg):
    plan = reg.plan_federated("Article { title }")
    assert plan["postprocess"] == {
        "ast": {"model": "Article", **ast(["title"], {"orders": ast(["total"])})},
        "inject": {"relations": {"orders": "__all__"}},
    }
    # The injected relation is fetched by its own unit, not looked up in the root's.
    assert not [s for s in plan["sources"][0]["commands"][0]["pipeline"] if "$lookup" in s]
    assert plan["sources"][1]["commands"] == aggregate("orders", [project("articleId", "total")])
    assert plan["join"]["edges"] == [edge("Article", "orders", "_id", "articleId", "many", [], "1")]


def test_user_pipeline_may_be_null(reg):
    plan = reg.plan_federated("User(pipeline: $p) { orders { total } }", {"p": None})
    assert [u["model"] for u in plan["sources"]] == ["User", "Order"]


# (query, params, ctx, message)
ERROR_CASES = [
    pytest.param("User {", None, None, "期望 p(}) 但已到达末尾", id="syntax"),
    pytest.param("Nope { a }", None, None, "Schema 未注册: Nope", id="unknown-root"),
    pytest.param("User { ghost { a } }", None, None, "Schema 未注册: Ghost", id="unknown-target"),
    pytest.param("User { nope { a } }", None, None, '关系 "nope" 未在 schema "User" 中定义', id="unknown-relation"),
    pytest.param("Legacy { orders { total } }", None, None,
                 "跨源关系 Legacy.orders 的 cardinality 非法（须为 one/many，实际 belongsTo）", id="cardinality"),
    pytest.param("User(pipeline: $p) { orders { total } }", {"p": []}, None,
                 "联邦查询不支持用户 $pipeline（无法跨源下推）", id="user-pipeline"),
    pytest.param("Secret { code }", None, MEMBER, "无访问权限", id="unreadable"),
    # Read access is decided before the split, the split before the pipeline check.
    pytest.param("Secret { orders { total } }", None, MEMBER, "无访问权限", id="refused-before-split"),
    pytest.param("Secret(pipeline: $p) { orders { total } }", {"p": []}, EDITOR,
                 "跨源关系 Secret.orders 的 cardinality 非法（须为 one/many，实际 hasMany）", id="split-before-pipeline"),
]


@pytest.mark.parametrize("query,params,ctx,message", ERROR_CASES)
def test_plan_errors(reg, query, params, ctx, message):
    with pytest.raises(RuntimeError) as info:
        reg.plan_federated(query, params, ctx)
    assert info.value.args == (message,)


# ---------------------------------------------------------------------------
# Merging


def plan_of(keys, *edges_):
    return {"sources": [{"key": k} for k in keys], "join": {"edges": list(edges_)}}


def many(rel, local, foreign, key="1", path=()):
    return {"rel": rel, "local": local, "foreign": foreign, "cardinality": "many", "key": key, "path": list(path)}


def one(rel, local, foreign, key="1", path=()):
    return {**many(rel, local, foreign, key, path), "cardinality": "one"}


def test_single_unit_returns_root_rows(reg):
    rows = [{"_id": 1, "x": [1, {"y": None}]}, "not a document", None]
    assert reg.merge_federated(plan_of(["0"]), [rows]) == rows
    assert reg.merge_federated({"sources": []}, []) == []


# (parent local value, row foreign value, whether they match)
ID_KEY_CASES = [
    pytest.param(7, "7", True, id="int-matches-text"),
    pytest.param({"$oid": "x1"}, "x1", True, id="oid-matches-text"),
    pytest.param({"$oid": "x1"}, {"$oid": "x1"}, True, id="oid-matches-oid"),
    pytest.param(True, "true", True, id="bool-matches-text"),
    pytest.param(None, None, False, id="null-matches-nothing"),
    pytest.param("null", None, False, id="text-null-does-not-match-null"),
    pytest.param(None, "null", False, id="null-does-not-match-text-null"),
    pytest.param("null", "null", True, id="text-null-matches-text-null"),
    pytest.param(1, 1.0, False, id="int-does-not-match-float"),
    pytest.param(7, "07", False, id="different-text"),
]


@pytest.mark.parametrize("local,foreign,matches", ID_KEY_CASES)
def test_id_key_matching(reg, local, foreign, matches):
    row = {"_id": "r", "fk": foreign}
    merged = reg.merge_federated(plan_of(["0", "1"], many("rows", "lk", "fk")), [[{"lk": local}], [row]])
    assert merged == [{"lk": local, "rows": [row] if matches else []}]


def test_missing_and_null_keys_match_nothing(reg):
    # As NULL in a SQL join: neither rows nor parents without a key join.
    rows = [{"_id": "a"}, "not an object", {"_id": "b", "fk": None}, {"_id": "c", "fk": 1}]
    roots = [{"_id": 0}, {"_id": 1, "lk": None}, {"_id": 2, "lk": 1}]
    plan = plan_of(["0", "1"], many("rows", "lk", "fk"), one("row", "lk", "fk"))
    merged = reg.merge_federated(plan, [roots, rows])
    assert merged == [{"_id": 0, "row": None, "rows": []}, {"_id": 1, "lk": None, "row": None, "rows": []},
                      {"_id": 2, "lk": 1, "row": rows[3], "rows": [rows[3]]}]


def test_rows_without_keys_do_not_multiply():
    # Keyless rows once all matched keyless parents: 10^4 x 10^4 copies.
    got = result_of("""
        import json, quillmoor
        edge = {"rel": "rows", "local": "lk", "foreign": "fk", "cardinality": "many", "key": "1", "path": []}
        plan = {"sources": [{"key": "0"}, {"key": "1"}], "join": {"edges": [edge]}}
        roots = [{"n": i} for i in range(10000)]
        rows = [{"m": i, "fk": None} for i in range(10000)]
        merged = quillmoor.Registry().merge_federated(plan, [roots, rows])
        print(json.dumps([len(merged), sum(len(d["rows"]) for d in merged)]))
    """, seconds=60, megabytes=1024)
    assert got == [10000, 0]


ROOT_WITH_POSTS = [{"_id": 1, "a": 5}, {"_id": 2}]
UNIT_ROWS = [{"uid": 1, "pid": "p1", "fk": 5}, {"uid": 2, "pid": "p2"}, {"pid": "p1", "tag": "t"}]


@pytest.mark.parametrize(
    "edges, expected",
    [
        # Many members on one path in any name order; of one name the later edge wins.
        ([one("z", "_id", "uid"), many("y", "_id", "uid"), one("b", "_id", "nope"), many("z", "_id", "fk")],
         [{"_id": 1, "a": 5, "b": None, "y": [UNIT_ROWS[0]], "z": []},
          {"_id": 2, "b": None, "y": [UNIT_ROWS[1]], "z": []}]),
        # An edge joining on a member an earlier edge of the same path set
        # sees the new member (here null, which matches nothing).
        ([one("a", "_id", "nope"), many("hits", "a", "fk")],
         [{"_id": 1, "a": None, "hits": []}, {"_id": 2, "a": None, "hits": []}]),
        ([many("hits", "a", "fk"), one("a", "_id", "nope")],
         [{"_id": 1, "a": None, "hits": [UNIT_ROWS[0]]}, {"_id": 2, "a": None, "hits": []}]),
        # A deeper edge walks into the members set before it.
        ([one("q", "_id", "nope"), many("posts", "_id", "uid"), many("tags", "pid", "pid", path=["posts"]),
          one("r", "_id", "nope")],
         [{"_id": 1, "a": 5, "q": None, "r": None,
           "posts": [{**UNIT_ROWS[0], "tags": [UNIT_ROWS[0], UNIT_ROWS[2]]}]},
          {"_id": 2, "q": None, "r": None, "posts": [{**UNIT_ROWS[1], "tags": [UNIT_ROWS[1]]}]}]),
    ],
)
def test_edges_apply_in_plan_order(reg, edges, expected):
    assert reg.merge_federated(plan_of(["0", "1"], *edges), [ROOT_WITH_POSTS, UNIT_ROWS]) == expected


def test_cardinality(reg):
    root = [{"_id": 1}, {"_id": 2}, {"_id": 3, "m": "old", "o": "old"}]
    rows = [{"p": 1, "n": "a"}, {"p": 3, "n": "b"}, {"p": 1, "n": "c"}]
    plan = plan_of(["0", "1"], many("m", "_id", "p"), one("o", "_id", "p"),
                   {**many("x", "_id", "p"), "cardinality": "other"})
    assert reg.merge_federated(plan, [root, rows]) == [
        # Several matches: "many" takes all in row order, "one" the first.
        {"_id": 1, "m": [rows[0], rows[2]], "o": rows[0], "x": [rows[0], rows[2]]},
        # No match: [] and null.
        {"_id": 2, "m": [], "o": None, "x": []},
        # Existing members are replaced.
        {"_id": 3, "m": [rows[1]], "o": rows[1], "x": [rows[1]]},
    ]


def test_rows_shared_by_parents_and_edges(reg):
    # Row k is matched by two parents; row m by one parent, but through two edges reading
    # the same unit. Every attachment is whole.
    root = [{"_id": 1, "g": "k"}, {"_id": 2, "g": "k"}, {"_id": 3, "g": "m"}]
    rows = [{"g": "k", "v": 1}, {"g": "m", "v": 2}]
    plan = plan_of(["0", "1"], many("a", "g", "g"), one("b", "g", "g"))
    assert reg.merge_federated(plan, [root, rows]) == [
        {"_id": 1, "g": "k", "a": [rows[0]], "b": rows[0]},
        {"_id": 2, "g": "k", "a": [rows[0]], "b": rows[0]},
        {"_id": 3, "g": "m", "a": [rows[1]], "b": rows[1]},
    ]


def test_edge_on_the_root_unit_attaches_the_rows_as_fetched(reg):
    root = [{"_id": 1, "peer": 2}, {"_id": 2, "peer": 1}]
    merged = reg.merge_federated(plan_of(["0"], one("mate", "peer", "_id", key="0")), [root])
    assert merged == [{"_id": 1, "peer": 2, "mate": {"_id": 2, "peer": 1}},
                      {"_id": 2, "peer": 1, "mate": {"_id": 1, "peer": 2}}]


def test_path_reaches_arrays_single_objects_and_skips_the_rest(reg):
    root = [
        {"_id": 1, "a": [{"k": 1}, "text", {"k": 2}]},
        {"_id": 2, "a": {"k": 1}},
        {"_id": 3},
        {"_id": 4, "a": None},
        "not a document",
    ]
    rows = [{"k": 1, "v": "x"}, {"k": 2, "v": "y"}]
    merged = reg.merge_federated(plan_of(["0", "1"], one("r", "k", "k", path=["a"])), [root, rows])
    assert merged == [
        {"_id": 1, "a": [{"k": 1, "r": rows[0]}, "text", {"k": 2, "r": rows[1]}]},
        {"_id": 2, "a": {"k": 1, "r": rows[0]}},
        {"_id": 3},
        {"_id": 4, "a": None},
        "not a document",
    ]


def test_later_unit_key_wins(reg):
    plan = {"sources": [{"key": "0"}, {"key": "1"}, {"key": "1"}, {"key": 2}], "join": {"edges": [many("r", "_id", "p")]}}
    merged = reg.merge_federated(plan, [[{"_id": 1}], [{"p": 1, "from": 1}], [{"p": 1, "from": 2}], []])
    assert merged == [{"_id": 1, "r": [{"p": 1, "from": 2}]}]


def test_merge_of_a_planned_chain_survives_post_processing(reg):
    plan = reg.plan_federated("User { name vault { balance } orders { total items { sku } } }", None, MEMBER)
    assert [(u["key"], u["model"]) for u in plan["sources"]] == [("0", "User"), ("1", "Wallet"), ("3", "Order"), ("2", "Item")]
    results = [
        [{"_id": "u1", "name": "Ann", "secretKey": "w1"}, {"_id": "u2", "name": "Bo", "secretKey": "w9"}],
        [{"_id": "w1", "balance": 5}],
        [{"_id": 10, "total": 3, "userId": "u1"}, {"_id": 11, "total": 4, "userId": "u1"}],
        [{"_id": "i1", "sku": "s", "orderId": "10"}],
    ]
    merged = reg.merge_federated(plan, results)
    assert merged[0]["orders"][0]["items"] == [{"_id": "i1", "sku": "s", "orderId": "10"}]
    assert merged[1] == {"_id": "u2", "name": "Bo", "secretKey": "w9", "vault": None, "orders": []}
    # The merged relations survive post-processing; the join keys the planner added do not.
    items = reg.prepare_query(plan["postprocess"], merged, MEMBER)["items"]
    assert items == [
        {"_id": "u1", "name": "Ann", "vault": {"_id": "w1", "balance": 5},
         "orders": [{"_id": 10, "total": 3, "items": [{"_id": "i1", "sku": "s"}]},
                    {"_id": 11, "total": 4, "items": []}]},
        {"_id": "u2", "name": "Bo", "vault": None, "orders": []},
    ]


def test_row_limit(reg):
    plan = plan_of(["0", "1"], many("r", "_id", "p"))
    accepted = reg.merge_federated(plan, [[{"_id": 1}], [{"p": 2}] * 100000])
    assert accepted == [{"_id": 1, "r": []}]
    with pytest.raises(RuntimeError) as info:
        reg.merge_federated(plan, [[{"_id": 1}], [{"p": 2}] * 100001])
    assert info.value.args == ("第 1 个取数单元返回 100001 行，超过联邦内存 join 上限 100000（拒绝静默全表拉取）",)


# (plan, results, message)
MERGE_ERROR_CASES = [
    pytest.param(None, [], "联邦计划缺少 sources", id="plan-none"),
    pytest.param({"sources": {"0": {}}}, [], "联邦计划缺少 sources", id="sources-not-a-list"),
    pytest.param(plan_of(["0", "1"]), [[]], "联邦结果数与取数单元数不一致: results = 1, sources = 2", id="count"),
    pytest.param(plan_of(["0"]), {"0": []}, "联邦结果数与取数单元数不一致: results = 0, sources = 1",
                 id="results-not-a-list"),
    pytest.param(plan_of(["0", "1"]), [[], {"rows": []}], "第 1 个取数单元的结果必须是数组", id="result-not-a-list"),
    # The first failing result decides.
    pytest.param(plan_of(["0", "1"]), [None, [{}] * 100001], "第 0 个取数单元的结果必须是数组", id="first-failure"),
    pytest.param(plan_of(["0", "1"], {"rel": "r", "key": "1"}), [[], []], "非法 join 边：缺少 rel / cardinality",
                 id="no-cardinality"),
    pytest.param(plan_of(["0", "1"], {"rel": 5, "cardinality": "one", "key": "1"}), [[], []],
                 "非法 join 边：缺少 rel / cardinality", id="rel-not-text"),
    pytest.param(plan_of(["0", "1"], "edge"), [[], []], "非法 join 边：缺少 rel / cardinality", id="edge-not-an-object"),
    pytest.param(plan_of(["0", "1"], many("r", "_id", "p", key="9")), [[], []], "join 边引用了不存在的取数单元 key: 9",
                 id="unknown-key"),
    pytest.param(plan_of(["0", "1"], {"rel": "r", "cardinality": "one"}), [[], []], "join 边引用了不存在的取数单元 key: ",
                 id="missing-key"),
]


@pytest.mark.parametrize("plan,results,message", MERGE_ERROR_CASES)
def test_merge_errors(reg, plan, results, message):
    with pytest.raises(RuntimeError) as info:
        reg.merge_federated(plan, results)
    assert info.value.args == (message,)


@pytest.mark.parametrize("method,signature,doc", [
    ("plan_federated", "($self, gql, params=None, ctx=None)",
     "生成联邦计划：按 `Schema.datasource` 把一条 GQL 拆成\n"
     "「各源命令序列 + 内存 join 边」；Host 逐源执行命令后调 `merge_federated`\n\n"
     "返回 `{v, kind:\"federated\", root, sources, join, postprocess, degraded}`；\n"
     "单源（无跨源关系）时 `sources` 仅根单元、`join.edges` 为空。"),
    ("merge_federated", "($self, plan, results)",
     "合并各源结果 → 嵌套文档数组；`results` 必须与 `plan[\"sources\"]` **同序同长**"),
])
def test_signatures(method, signature, doc):
    func = getattr(quillmoor.Registry, method)
    assert func.__text_signature__ == signature
    assert func.__doc__ == doc
