"""Finishing query results: process_node, prepare_query and async_fn_refs.

Each document gets the defaults of what was selected, the synchronous
computed fields, the same treatment for embedded related documents, and then
loses what was not selected or may not be seen by the caller."""

import pytest

from conftest import registry_of

ADDR = {
    "type": "object",
    "fields": {
        "city": {"type": "string"},
        "zip": "int",
        "geo": {"type": "object", "fields": {"lat": "float", "lng": "float"}},
    },
}
USER = {
    "name": "User",
    "timestamps": False,
    "fields": {
        "name": "string",
        "age": {"type": "int", "default": 18},
        "score": "number",
        "addr": ADDR,
    },
}
COMMENT = {
    "name": "Comment",
    "timestamps": False,
    "fields": {"text": "string", "likes": "int", "userId": "string"},
    "relations": {"user": {"model": "User", "type": "one", "localField": "userId", "foreignField": "_id"}},
    "computes": {"shout": {"fn": True, "type": "string"}},
}
POST = {
    "name": "Post",
    "timestamps": False,
    "fields": {"title": "string", "authorId": "string"},
    "relations": {
        "author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"},
        "comments": {"model": "Comment", "foreignField": "postId"},
        "ghost": {"model": "Nowhere"},
    },
}


@pytest.fixture
def reg():
    r = registry_of([USER, COMMENT, POST])
    r.set_fn("shout", lambda c: c["text"].upper() if isinstance(c, dict) else "?")
    return r


def process(reg, gql, doc, ctx=None):
    return reg.process_node(gql, doc, ctx)["doc"]


# ---------------------------------------------------------------- selection


@pytest.mark.parametrize(
    "gql, doc, expected",
    [
        # "_id" stays although not selected; anything unselected goes.
        ("User { name }", {"_id": 1, "name": "a", "secret": 2}, {"_id": 1, "name": "a"}),
        # Selected fields get their defaults (declared or zero of the type),
        # unselected ones do not; a "number" field has no zero.
        ("User { name age score }", {"_id": 1}, {"_id": 1, "name": "", "age": 18}),
        ("User { age }", {"_id": 1, "age": None, "name": None}, {"_id": 1, "age": 18}),
        ("User { age name }", {"_id": 1, "age": 0, "name": ""}, {"_id": 1, "age": 0, "name": ""}),
        # Embedded object selections become paths: only the selected members stay.
        ("User { addr { city } }", {"_id": 1, "addr": {"city": "X", "zip": 9}}, {"_id": 1, "addr": {"city": "X"}}),
        ("User { addr { city } }", {"_id": 1, "addr": {"zip": 9}}, {"_id": 1, "addr": {"city": ""}}),
        ("User { addr { zip } }", {"_id": 1}, {"_id": 1, "addr": {"zip": 0}}),
        ("User { addr { city } }", {"_id": 1, "addr": "gone"}, {"_id": 1, "addr": "gone"}),
        # A whole embedded object gets its nested defaults at every level.
        (
            "User { addr }",
            {"_id": 1, "addr": {"geo": {"lat": 1.5}}},
            {"_id": 1, "addr": {"city": "", "geo": {"lat": 1.5, "lng": 0}, "zip": 0}},
        ),
        # A deeper path keeps the member it passes through, pruned to the path.
        (
            "User { addr.geo.lat }",
            {"_id": 1, "addr": {"city": "X", "geo": {"lat": 1.5, "lng": 2.5}}},
            {"_id": 1, "addr": {"geo": {"lat": 1.5}}},
        ),
        ("User { addr.geo.lat addr.geo }", {"_id": 1, "addr": {"geo": {"lat": 1, "lng": 2}, "zip": 3}},
         {"_id": 1, "addr": {"geo": {"lat": 1, "lng": 2}}}),
        # A relation the schema does not know is left as it came, and kept.
        ("Post { stuff { a } }", {"_id": 1, "stuff": {"a": 1, "b": 2}, "x": 3}, {"_id": 1, "stuff": {"a": 1, "b": 2}}),
        # Whole documents are not pruned below the top level.
        ("User { name }", {"_id": 1, "name": {"deep": [1, {"x": None}]}}, {"_id": 1, "name": {"deep": [1, {"x": None}]}}),
    ],
)
def test_selection_and_defaults(reg, gql, doc, expected):
    assert process(reg, gql, doc) == expected


def test_result_wraps_the_document_and_leaves_the_argument_alone(reg):
    doc = {"_id": 1, "name": "a", "x": 2}
    assert reg.process_node("User { name }", doc) == {"doc": {"_id": 1, "name": "a"}}
    assert doc == {"_id": 1, "name": "a", "x": 2}


@pytest.mark.parametrize("doc", [None, 5, "text", [1, 2]])
def test_documents_that_are_not_objects_are_returned_as_they_are(reg, doc):
    assert process(reg, "User { name age }", doc) == doc


def test_process_node_reports_gql_and_model_errors(reg):
    with pytest.raises(RuntimeError, match="^期望"):
        reg.process_node("User {", {})
    with pytest.raises(RuntimeError, match="^Schema 未注册: Nope$"):
        reg.process_node("Nope { a }", {})


# ---------------------------------------------------------------- computes

COMPUTED = {
    "name": "M",
    "timestamps": False,
    "fields": {"n": "int", "s": "string", "t": {"type": "string", "default": "T"}},
    "computes": {
        "b": {"fn": True, "type": "int", "depends": ["n", "t"]},
        "a": {"fn": True, "type": "string"},
        "c": {"fn": True, "fnRef": "calc", "type": "boolean"},
        "d": {"fn": True},
    },
}


def computed_registry(results=None):
    reg = registry_of([COMPUTED])
    calls = []
    results = results or {}

    def make(name):
        def fn(doc):
            calls.append((name, doc))
            return results.get(name, name.upper())
        return fn

    for name in ("a", "b", "calc", "d"):
        reg.set_fn(name, make(name))
    return reg, calls


def test_every_sync_compute_runs_in_name_order_on_the_document_so_far():
    reg, calls = computed_registry()
    out = process(reg, "M { b }", {"_id": 1, "x": 1})
    assert [name for name, _ in calls] == ["a", "b", "calc", "d"]
    # The dependencies of a compute get their defaults before it runs, the
    # unselected ones only; earlier results are visible to later computes.
    assert calls[0][1] == {"_id": 1, "n": 0, "t": "T", "x": 1}
    assert calls[1][1] == {"_id": 1, "a": "A", "n": 0, "t": "T", "x": 1}
    # Unselected computes and dependencies are removed again.
    assert out == {"_id": 1, "b": "B"}


def test_a_compute_returning_none_takes_the_zero_of_its_type():
    reg, _ = computed_registry({"a": None, "b": None, "calc": None, "d": None})
    out = process(reg, "M { a b c d }", {"_id": 1})
    assert out == {"_id": 1, "a": "", "b": 0, "c": False, "d": None}


def test_computes_run_for_documents_that_are_not_objects():
    reg, calls = computed_registry()
    assert process(reg, "M { a }", 5) == 5
    assert [doc for _, doc in calls] == [5, 5, 5, 5]
    calls.clear()
    assert process(reg, "M { a }", None) is None
    assert calls == []


# ---------------------------------------------------------------- relations


def test_related_documents_are_processed_with_their_own_schema_and_selection(reg):
    doc = {
        "_id": 1,
        "title": "t",
        "authorId": "u",
        "author": {"_id": "u", "name": "A", "addr": {"city": "C"}},
        "comments": [
            {"_id": "c1", "text": "hi", "likes": 3, "userId": "u", "user": {"_id": "u", "score": 1}},
            None,
            {"_id": "c2", "text": "yo"},
            7,
        ],
    }
    out = process(reg, "Post { title author { name age } comments { text shout user { age } } }", doc)
    assert out == {
        "_id": 1,
        "title": "t",
        "author": {"_id": "u", "name": "A", "age": 18},
        "comments": [
            {"_id": "c1", "text": "hi", "shout": "HI", "user": {"_id": "u", "age": 18}},
            None,
            {"_id": "c2", "text": "yo", "shout": "YO"},
            7,
        ],
    }


def test_a_relation_member_of_another_shape_is_left_alone(reg):
    doc = {"_id": 1, "author": "u", "comments": None}
    assert process(reg, "Post { author { name } comments { text } }", doc) == doc


def test_unknown_related_model_fails_once_a_document_reaches_it(reg):
    with pytest.raises(RuntimeError, match="^Schema 未注册: Nowhere$"):
        process(reg, "Post { title ghost { a } }", {"_id": 1})
    # No document, no look-up.
    assert process(reg, "Post { title ghost { a } }", None) is None
    assert reg.prepare_query({"ast": {"model": "Post", "relations": {"ghost": {}}}}, []) == {"items": [], "fnRefs": []}


# ---------------------------------------------------------------- permissions

AUDIT = {
    "name": "Audit",
    "timestamps": False,
    "fields": {"what": "string"},
    "computes": {"tick": {"fn": True}},
}
DOC = {
    "name": "Doc",
    "timestamps": False,
    "fields": {
        "title": "string",
        "createdBy": "string",
        "email": {"type": "string", "read": ["hr"]},
        "note": {"type": "string", "read": ["creator"]},
        "salary": {"type": "object", "fields": {"amount": "int", "currency": "string"}, "read": ["hr", "creator"]},
        "bonus": {"type": "object", "fields": {"amount": "int"}, "read": ["hr"]},
    },
    "computes": {
        "score": {"fn": True, "type": "int", "read": ["hr"]},
        "mine": {"fn": True, "read": ["creator"]},
    },
    "relations": {
        "owner": {"model": "User", "type": "one", "localField": "createdBy", "foreignField": "_id",
                  "read": ["creator"]},
        "audit": {"model": "Audit", "read": ["hr"]},
    },
}
DOC_QUERY = "Doc { title email note salary { amount } bonus { amount } score mine owner { name } audit { what } }"


@pytest.fixture
def perm():
    reg = registry_of([USER, AUDIT, DOC])
    ticks = []
    reg.set_fn("score", lambda d: 7)
    reg.set_fn("mine", lambda d: "m")
    reg.set_fn("tick", lambda d: ticks.append(d) or 1)
    return reg, ticks


def doc_by(creator):
    return {
        "_id": 1,
        "createdBy": creator,
        "title": "t",
        "email": "e",
        "note": "n",
        "salary": {"amount": 5, "currency": "EUR"},
        "bonus": {"amount": 9},
        "owner": {"_id": creator, "name": "U", "age": 40},
        "audit": [{"_id": "a", "what": "w", "x": 1}],
    }


EVERYTHING = {
    "_id": 1,
    "title": "t",
    "email": "e",
    "note": "n",
    "salary": {"amount": 5},
    "bonus": {"amount": 9},
    "score": 7,
    "mine": "m",
    "owner": {"_id": "u1", "name": "U"},
    "audit": [{"_id": "a", "what": "w"}],
}


def only(*keys, **changes):
    out = {k: v for k, v in EVERYTHING.items() if k in keys + ("_id",)}
    out.update(changes)
    return out


@pytest.mark.parametrize(
    "ctx, creator, expected",
    [
        pytest.param(None, "u1", EVERYTHING, id="no-context"),
        pytest.param("text", "u1", EVERYTHING, id="non-object-context"),
        pytest.param({"internal": True, "roles": ["staff"]}, "u2", dict(EVERYTHING, owner={"_id": "u2", "name": "U"}),
                     id="internal"),
        pytest.param({"userId": "u1", "roles": ["admin"]}, "u2", dict(EVERYTHING, owner={"_id": "u2", "name": "U"}),
                     id="admin"),
        # Creator-only members show on the caller's own documents only; an
        # unreadable object is not given out member by member either.
        pytest.param({"userId": "u1", "roles": ["staff"]}, "u1", only("title", "note", "salary", "mine", "owner"),
                     id="staff-own"),
        pytest.param({"userId": "u1", "roles": ["staff"]}, "u2", only("title"), id="staff-other"),
        pytest.param({"roles": ["staff"]}, "", only("title"), id="no-user-id-is-no-creator"),
        pytest.param({"userId": "u1", "roles": ["hr"]}, "u2", only("title", "email", "salary", "bonus", "score", "audit"),
                     id="hr-other"),
        # Integer keys of a context are read as their text.
        pytest.param({1: "x", "userId": "u1", "roles": ["hr"]}, "u2",
                     only("title", "email", "salary", "bonus", "score", "audit"), id="int-key-context"),
    ],
)
def test_members_are_removed_by_read_rules(perm, ctx, creator, expected):
    reg, _ = perm
    assert process(reg, DOC_QUERY, doc_by(creator), ctx) == expected


def test_unreadable_relations_are_not_descended_into(perm):
    reg, ticks = perm
    process(reg, DOC_QUERY, doc_by("u1"), {"userId": "u1", "roles": ["staff"]})
    assert ticks == []
    process(reg, DOC_QUERY, doc_by("u1"), {"userId": "u1", "roles": ["hr"]})
    assert ticks == [{"_id": "a", "what": "w", "x": 1}]


@pytest.mark.parametrize(
    "gql, ctx, expected",
    [
        # The path reads from a field the caller may not read at all.
        ("Doc { bonus.amount }", {"roles": ["staff"]}, {"_id": 1}),
        ("Doc { bonus.amount }", {"roles": ["hr"]}, {"_id": 1, "bonus": {"amount": 9}}),
        # ... or may read only on their own documents.
        ("Doc { salary.amount }", {"userId": "u2", "roles": ["staff"]}, {"_id": 1}),
        ("Doc { salary.amount }", {"userId": "u1", "roles": ["staff"]}, {"_id": 1, "salary": {"amount": 5}}),
        # ... or names a computed field or a relation the caller may not read.
        ("Doc { score.x }", {"roles": ["staff"]}, {"_id": 1}),
        ("Doc { owner.name }", {"userId": "u2", "roles": ["staff"]}, {"_id": 1}),
        ("Doc { owner.name }", {"userId": "u1", "roles": ["staff"]}, {"_id": 1, "owner": {"name": "U"}}),
    ],
)
def test_a_path_is_judged_by_the_member_it_reads_from(perm, gql, ctx, expected):
    reg, _ = perm
    doc = dict(doc_by("u1"), score={"x": 1, "y": 2})
    reg.set_fn("score", lambda d: {"x": 1, "y": 2})
    assert process(reg, gql, doc, ctx) == expected


def test_documents_of_one_call_are_judged_each_on_their_own(perm):
    reg, _ = perm
    plan = reg.plan_query("Doc { note }")
    items = [doc_by("u1"), doc_by("u2"), doc_by("u1")]
    out = reg.prepare_query(plan["postprocess"], items, {"userId": "u1", "roles": ["staff"]})
    assert out["items"] == [{"_id": 1, "note": "n"}, {"_id": 1}, {"_id": 1, "note": "n"}]


# ---------------------------------------------------------------- prepare_query

ASYNC = {
    "name": "A",
    "timestamps": False,
    "fields": {"title": "string"},
    "computes": {
        "b": {"asyncFn": True, "fnRef": "fb"},
        "a": {"asyncFn": True, "fnRef": "fa"},
        "c": {"asyncFn": True, "fnRef": "fa", "read": ["hr"]},
        "d": {"asyncFn": True, "read": ["creator"]},
        "e": {"fn": True},
        "f": {"asyncFn": True, "fn": True, "fnRef": "ff"},
    },
}


@pytest.mark.parametrize(
    "ctx, refs",
    [
        (None, ["fa", "fb", "fa", "d", "ff"]),
        ({"roles": ["hr"]}, ["fa", "fb", "fa", "d", "ff"]),
        # A creator entry could grant, so it stays in the list.
        ({"userId": "u1", "roles": ["staff"]}, ["fa", "fb", "d", "ff"]),
        ({"roles": ["guest"]}, ["fa", "fb", "d", "ff"]),
    ],
)
def test_async_computes_are_listed_in_name_order_as_far_as_readable(ctx, refs):
    reg = registry_of([ASYNC])
    assert reg.async_fn_refs("A", ctx) == refs
    assert reg.prepare_query({"ast": {"model": "A"}}, [], ctx) == {"items": [], "fnRefs": refs}


def test_async_fn_refs_of_an_unknown_model():
    with pytest.raises(RuntimeError, match="^Schema 未注册: A$"):
        registry_of([]).async_fn_refs("A")


def test_prepare_query_without_a_record_returns_the_items_untouched(reg):
    items = [{"x": 1}, None, 5]
    assert reg.prepare_query(None, items) == {"items": items, "fnRefs": []}


def test_prepare_query_with_items_that_are_no_list_processes_nothing():
    reg = registry_of([ASYNC])
    assert reg.prepare_query({"ast": {"model": "A"}}, {"title": "x"}) == {"items": [], "fnRefs": ["fa", "fb", "fa", "d", "ff"]}


@pytest.mark.parametrize(
    "postprocess, message",
    [
        (5, "postprocess 缺少 ast"),
        ({}, "postprocess 缺少 ast"),
        ({"inject": None}, "postprocess 缺少 ast"),
        ({"ast": None}, "Ast 必须是对象"),
        ({"ast": ["User"]}, "Ast 必须是对象"),
        ({"ast": {"model": "Post", "relations": {"author": {}, "comments": 1}}}, "RelAst 必须是对象"),
        ({"ast": {"model": "Nope"}}, "Schema 未注册: Nope"),
        ({"ast": {"model": 3}}, "Schema 未注册: "),
    ],
)
def test_prepare_query_rejects_malformed_records(reg, postprocess, message):
    with pytest.raises(RuntimeError) as info:
        reg.prepare_query(postprocess, [{"_id": 1}])
    assert info.value.args == (message,)


def test_the_record_tree_is_read_back_leniently(reg):
    ast = {"model": "User", "fields": ["name", 5], "params": {"limit": "$l", "bad": 1}, "relations": {}}
    out = reg.prepare_query({"ast": ast}, [{"_id": 1, "name": "a", "": "empty", "x": 1}])
    assert out == {"items": [{"_id": 1, "name": "a", "": "empty"}], "fnRefs": []}


def test_a_planned_query_is_finished_in_three_phases():
    post = dict(POST, computes={"summary": {"asyncFn": True, "depends": ["author { name avatar }"]}})
    user = dict(USER, fields=dict(USER["fields"], avatar="string"))
    reg = registry_of([user, COMMENT, post])
    plan = reg.plan_query("Post { title addr author { name } }")
    rows = [
        {"_id": 1, "title": "t", "authorId": "u", "author": {"_id": "u", "name": "A", "avatar": "p", "age": 3}},
        {"_id": 2, "author": None},
    ]
    prepared = reg.prepare_query(plan["postprocess"], rows)
    # The avatar the asynchronous compute needs survives until stripping.
    assert prepared == {
        "items": [
            {"_id": 1, "title": "t", "author": {"_id": "u", "name": "A", "avatar": "p"}},
            {"_id": 2, "title": "", "author": None},
        ],
        "fnRefs": ["summary"],
    }
    stripped = reg.strip_query(plan["postprocess"], prepared["items"])
    assert stripped["items"][0]["author"] == {"_id": "u", "name": "A"}


# ---------------------------------------------------------------- callback failures


class Unconvertible:
    pass


@pytest.mark.parametrize(
    "callback, message",
    [
        (None, "^计算列 calc 未注册同步实现$"),
        (42, "^TypeError: 'int' object is not callable$"),
        (lambda d: (_ for _ in ()).throw(ValueError("bad input")), "^ValueError: bad input$"),
        (lambda d: Unconvertible(), "^TypeError: "),
    ],
)
def test_callback_failures_reach_the_caller(callback, message):
    reg = registry_of([{"name": "M", "timestamps": False, "computes": {"c": {"fn": True, "fnRef": "calc"}}}])
    if callback is not None:
        reg.set_fn("calc", callback)
    with pytest.raises(RuntimeError, match=message):
        reg.process_node("M { c }", {"_id": 1})
    with pytest.raises(RuntimeError, match=message):
        reg.prepare_query({"ast": {"model": "M"}}, [{"_id": 1}])


def test_the_first_failing_item_ends_prepare_query():
    reg = registry_of([{"name": "M", "timestamps": False, "computes": {"c": {"fn": True}}}])
    seen = []

    def fail_on_second(doc):
        seen.append(doc["_id"])
        if doc["_id"] == 2:
            raise KeyError("two")
        return doc["_id"]

    reg.set_fn("c", fail_on_second)
    with pytest.raises(RuntimeError, match="^KeyError: 'two'$"):
        reg.prepare_query({"ast": {"model": "M", "fields": ["c"]}}, [{"_id": 1}, {"_id": 2}, {"_id": 3}])
    assert seen == [1, 2]


def test_a_callback_may_process_other_documents_meanwhile():
    reg = registry_of([USER, {"name": "M", "timestamps": False, "computes": {"c": {"fn": True}}}])
    reg.set_fn("c", lambda doc: reg.process_node("User { age }", {"_id": doc["_id"]})["doc"])
    assert process(reg, "M { c }", {"_id": 1, "x": 2}) == {"_id": 1, "c": {"_id": 1, "age": 18}}


def test_each_callback_of_a_call_gets_its_own_document():
    # Documents of one call differ in their keys; each callback sees exactly
    # its own, and may keep or change it without touching the next one.
    reg = registry_of([{"name": "M", "timestamps": False, "computes": {"c": {"fn": True}}}])
    seen = []

    def keep(doc):
        keys = sorted(doc)
        seen.append(doc)
        doc["mutated"] = True
        return keys

    reg.set_fn("c", keep)
    items = [{"_id": i, **{f"k{j}é" * (1 + j % 3): j for j in range(i % 7)}} for i in range(40)]
    out = reg.prepare_query({"ast": {"model": "M", "fields": ["c"]}}, items)["items"]
    assert seen == [dict(item, mutated=True) for item in items]
    assert out == [{"_id": item["_id"], "c": sorted(item)} for item in items]
