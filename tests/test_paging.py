"""resolve_page, plan_query_with_count, restore_sort_order, sorts_by_relation."""

import pytest

import quillmoor
from conftest import registry_of

MODELS = [
    {"name": "User", "collection": "users", "timestamps": False, "fields": {"name": "string"}},
    {
        "name": "Post",
        "collection": "posts",
        "timestamps": False,
        "fields": {"title": "string", "authorId": "string"},
        "relations": {"author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"}},
    },
    {"name": "Note", "collection": "notes", "timestamps": False, "fields": {"text": "string"}, "read": ["creator"]},
    {"name": "Secret", "collection": "secrets", "timestamps": False, "read": ["editor"]},
]

MEMBER = {"userId": "u1", "roles": ["member"]}
OWNER = {"createdBy": "u1"}


@pytest.fixture(scope="module")
def reg():
    return registry_of(MODELS)


def page(p, size):
    return {"page": p, "pageSize": size}


# (query, params, expected page object)
PAGE_CASES = [
    pytest.param("User", {"page": 2}, page(2, 50), id="page-only"),
    pytest.param("User", {"pageSize": 20}, page(0, 20), id="size-only"),
    pytest.param("User", {"page": -1, "pageSize": 10000}, page(0, 5000), id="clamped"),
    pytest.param("User", {"page": "3", "pageSize": None}, page(3, 50), id="text-page-null-size"),
    pytest.param("User", {"page": None}, page(0, 50), id="null-page"),
    pytest.param("User", {"page": 2.7, "pageSize": "12.5"}, page(2, 12.5), id="float-text-size-kept"),
    pytest.param("User", {"pageSize": 7.9}, page(0, 7), id="number-size-truncated"),
    pytest.param("User", {"page": "inf", "pageSize": -5}, page(0, -5), id="infinite-page-and-negative-size"),
    pytest.param("User(skip: $s, limit: $l)", {"page": 1, "s": 100, "l": 10}, page(1, 50), id="parameters-win"),
    pytest.param("User(skip: $s, limit: $l)", {"s": 25, "l": 10}, page(2, 10), id="skip-and-limit"),
    pytest.param("User(skip: $s, limit: $l)", {"l": 10}, page(0, 10), id="limit-only"),
    pytest.param("User(skip: $s, limit: $l)", {"s": 20}, page(0, 50), id="skip-only"),
    pytest.param("User(skip: $s, limit: $l)", {"s": 20, "l": 0}, page(0, 0), id="zero-limit"),
    pytest.param("User(skip: $s, limit: $l)", {"s": 20, "l": "x"}, page(0, 0), id="limit-reads-as-zero"),
    pytest.param("User(skip: $s, limit: $l)", {"s": "40", "l": "10"}, page(4, 10), id="text-arguments"),
    pytest.param("User(skip: $s, limit: $l)", {"s": -25, "l": 10}, page(-3, 10), id="negative-skip-floored"),
    pytest.param("User", None, page(0, 50), id="nothing"),
    pytest.param("User(condition: $c)", [1], page(0, 50), id="params-not-a-dict"),
]


@pytest.mark.parametrize("query,params,expected", PAGE_CASES)
def test_resolve_page(reg, query, params, expected):
    out = reg.resolve_page(query, params)
    assert out == expected
    # Integral figures come back as int, others as float.
    assert [type(v) for v in out.values()] == [type(v) for v in expected.values()]


def test_resolve_page_needs_no_model(reg):
    assert reg.resolve_page("Unknown(limit: $l)", {"l": 5}) == page(0, 5)
    with pytest.raises(RuntimeError) as info:
        reg.resolve_page("User(", {})
    assert info.value.args == ("期望 id(undefined) 但已到达末尾",)


# (query, params, total, expected page, pageSize, hasMore, expected list stages)
COUNT_CASES = [
    pytest.param("User(skip: $s, limit: $l)", {"page": 2, "pageSize": 10}, None, 2, 10, False,
                 [{"$skip": 20}, {"$limit": 10}], id="page-written-into-arguments"),
    pytest.param("User(skip: $s, limit: $l)", {"s": 25, "l": 10}, 31, 2, 10, True,
                 [{"$skip": 20}, {"$limit": 10}], id="skip-rounded-down"),
    pytest.param("User(limit: $l)", {"page": 1}, 100, 1, 50, False, [{"$limit": 50}], id="no-skip-argument"),
    pytest.param("User(skip: $s)", {"page": 1, "pageSize": 5}, 11, 1, 5, True, [{"$skip": 5}], id="no-limit-argument"),
    pytest.param("User", {"page": 0}, 95, 0, 50, True, [], id="more"),
    pytest.param("User", {"page": 1}, 100, 1, 50, False, [], id="exactly-full"),
    pytest.param("User", {"page": 1}, 100.5, 1, 50, True, [], id="float-total"),
    pytest.param("User(skip: $s, limit: $l)", {"page": "1", "pageSize": "2.5"}, 10, 1, 2.5, True,
                 [{"$skip": 2.5}, {"$limit": 2.5}], id="fractional-size"),
]


@pytest.mark.parametrize("query,params,total,page_,size,more,stages", COUNT_CASES)
def test_plan_query_with_count(reg, query, params, total, page_, size, more, stages):
    plan = reg.plan_query_with_count(query, params, None, total)
    assert sorted(plan) == ["collection", "commands", "countCommand", "hasMore", "mode", "page", "pageSize",
                            "postprocess", "sort"]
    assert (plan["page"], plan["pageSize"], plan["hasMore"]) == (page_, size, more)
    assert plan["commands"] == [{"collection": "users", "kind": "aggregate", "pipeline": stages}]
    assert plan["countCommand"] == {"collection": "users", "filter": {}, "kind": "countDocuments"}


def test_plan_with_count_is_plan_query_plus_count(reg):
    query = "Post(condition: $c, sort: $o, skip: $s, limit: $l) { title author { name } }"
    params = {"c": {"t": 1}, "o": {"title": 1}, "s": 10, "l": 5}
    plan = reg.plan_query_with_count(query, params)
    assert {k: plan[k] for k in ("collection", "commands", "mode", "postprocess", "sort")} == reg.plan_query(query, params)
    assert plan["mode"] == "two_phase"
    assert plan["countCommand"] == {"collection": "posts", "filter": {"t": 1}, "kind": "countDocuments"}
    assert params == {"c": {"t": 1}, "o": {"title": 1}, "s": 10, "l": 5}


# (query, params, ctx, expected list filter, expected count filter)
COUNT_FILTER_CASES = [
    pytest.param("Note(condition: $c) { text }", {"c": {"a": 1}}, None, {"a": 1}, {"a": 1}, id="no-context"),
    pytest.param("Note(condition: $c) { text }", {"c": 0}, None, 0, {}, id="falsy-condition-counts-all"),
    pytest.param("Note(condition: $c) { text }", {"c": {"a": 1}}, MEMBER, {"$and": [{"a": 1}, OWNER]},
                 {"$and": [{"$and": [{"a": 1}, OWNER]}, OWNER]}, id="owner-merged-into-both"),
    pytest.param("Note { text }", {}, MEMBER, OWNER, {"$and": [{}, OWNER]}, id="no-condition-argument"),
]


@pytest.mark.parametrize("query,params,ctx,list_filter,count_filter", COUNT_FILTER_CASES)
def test_count_filter(reg, query, params, ctx, list_filter, count_filter):
    plan = reg.plan_query_with_count(query, params, ctx)
    assert plan["commands"][0]["filter"] == list_filter
    assert plan["countCommand"]["filter"] == count_filter


@pytest.mark.parametrize("call,error,message", [
    (lambda r: r.plan_query_with_count("Secret", None, {"roles": ["x"]}), RuntimeError, "无访问权限"),
    (lambda r: r.plan_query_with_count("Nope"), RuntimeError, "Schema 未注册: Nope"),
    (lambda r: r.plan_query_with_count("User", total="5"), TypeError, None),
])
def test_plan_with_count_errors(reg, call, error, message):
    with pytest.raises(error) as info:
        call(reg)
    if message is not None:
        assert info.value.args == (message,)
    else:
        assert "while processing 'total'" in info.value.__notes__


def docs(*ids):
    return [{"_id": i, "n": n} for n, i in enumerate(ids)]


SORT = {"$sort": {"title": 1}}

# (items, ids, sort, expected order of the "n" members)
RESTORE_CASES = [
    pytest.param(docs("a", "c", "b"), ["b", "a"], SORT, [2, 0, 1], id="unlisted-last"),
    pytest.param(docs("a", "c", "b"), ["b", "a"], None, [0, 1, 2], id="no-sort"),
    pytest.param(docs("a", "b"), ["b"], SORT, [0, 1], id="one-id"),
    pytest.param(docs({"$oid": "x"}, "y"), ["y", "x"], SORT, [1, 0], id="oid-matches-text"),
    pytest.param(docs(1, 2.0, "3"), [3, "2.0", "1"], SORT, [2, 1, 0], id="number-and-text-keys"),
    pytest.param(docs("a", "z", "a", "y"), ["a", "b", "a"], SORT, [0, 2, 1, 3], id="stable-for-ties-and-unlisted"),
    pytest.param([{"n": 0}, {"_id": None, "n": 1}, {"_id": "b", "n": 2}], ["b", None], SORT, [2, 0, 1],
                 id="missing-id-is-null"),
]


@pytest.mark.parametrize("items,ids,sort,expected", RESTORE_CASES)
def test_restore_sort_order(reg, items, ids, sort, expected):
    out = reg.restore_sort_order(items, ids, sort)
    assert [d["n"] for d in out["items"]] == expected
    assert sorted(out) == ["items"]


def test_restore_sort_order_non_documents_and_non_lists(reg):
    assert reg.restore_sort_order(["x", {"_id": "b"}, 5], ["b", "a"], SORT) == {"items": [{"_id": "b"}, "x", 5]}
    assert reg.restore_sort_order({"a": 1}, ["b", "a"], SORT) == {"items": []}
    assert reg.restore_sort_order(docs("a", "b"), "ab", SORT) == {"items": docs("a", "b")}


@pytest.mark.parametrize("sort,expected", [
    ({"$sort": {"author.name": 1}}, True),
    ({"$sort": {"title": 1, "author.name": -1}}, True),
    ({"$sort": {"name": 1}}, False),
    ({"author.name": 1}, False),
    ({"$sort": "author.name"}, False),
    (None, False),
    ([{"$sort": {"a.b": 1}}], False),
])
def test_sorts_by_relation(reg, sort, expected):
    assert reg.sorts_by_relation(sort) is expected


def test_sorts_by_relation_default(reg):
    assert reg.sorts_by_relation() is False


@pytest.mark.parametrize("method,signature,doc", [
    ("resolve_page", "($self, gql, params=None)", None),
    ("plan_query_with_count", "($self, gql, params=None, ctx=None, total=None)",
     "列表 + total；`total` 由 Host 执行 `countCommand` 后回喂，用于算 `hasMore`"),
    ("restore_sort_order", "($self, items, ids, sort=None)", "两阶段查询后按阶段一 `_id` 顺序重排，返回 `{items}`"),
    ("sorts_by_relation", "($self, sort=None)", None),
])
def test_signatures_and_docstrings(method, signature, doc):
    func = getattr(quillmoor.Registry, method)
    assert func.__text_signature__ == signature
    assert (func.__doc__ or None) == doc
