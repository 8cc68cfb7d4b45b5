"""Relation data for asynchronous computed fields: inject_depends, strip_dep_injected, strip_query."""

import pytest

import quillmoor
from conftest import registry_of

USER = {"name": "User", "collection": "users", "timestamps": False, "fields": {"name": "string", "avatar": "string"}}
COMMENT = {"name": "Comment", "collection": "comments", "timestamps": False, "fields": {"text": "string"}}
RELATIONS = {
    "author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"},
    "comments": {"model": "Comment", "foreignField": "postId"},
}


def post_registry(computes):
    post = {
        "name": "Post",
        "collection": "posts",
        "timestamps": False,
        "fields": {"title": "string", "authorId": "string"},
        "relations": RELATIONS,
        "computes": computes,
    }
    return registry_of([USER, COMMENT, post])


AUTHOR_DEP = {"x": {"asyncFn": True, "depends": ["author { name avatar }", "title"]}}


def rel(fields, params=None):
    return {"fields": fields, "params": params or {}, "relations": {}}


# (computes, query, expected relDeps, expected ast relations, expected injectInfo relations)
INJECT_CASES = [
    pytest.param(AUTHOR_DEP, "Post { title }",
                 [{"fields": ["name", "avatar"], "name": "author"}],
                 {"author": rel(["name", "avatar"])}, {"author": "__all__"}, id="missing-relation-added"),
    pytest.param(AUTHOR_DEP, "Post { title author { name } }",
                 [{"fields": ["name", "avatar"], "name": "author"}],
                 {"author": rel(["name", "avatar"])}, {"author": ["avatar"]}, id="missing-fields-appended"),
    pytest.param(AUTHOR_DEP, "Post { author { avatar, name } }",
                 [{"fields": ["name", "avatar"], "name": "author"}],
                 {"author": rel(["avatar", "name"])}, {}, id="nothing-missing"),
    pytest.param({"x": {"asyncFn": True, "depends": ["author"]}}, "Post { title }",
                 [{"fields": [], "name": "author"}], {"author": rel([])}, {"author": "__all__"},
                 id="bare-relation-name"),
    pytest.param({"x": {"asyncFn": True, "depends": ["author", "comments { text }"]}},
                 "Post { comments { title } }",
                 [{"fields": [], "name": "author"}, {"fields": ["text"], "name": "comments"}],
                 {"author": rel([]), "comments": rel(["title", "text"])},
                 {"author": "__all__", "comments": ["text"]}, id="added-then-appended"),
    pytest.param({"x": {"fn": True, "depends": ["author { name }"]}}, "Post { title }",
                 [], {}, {}, id="sync-computes-do-not-count"),
    # Computes in name order ("a" before "b"); each relation once, each field
    # once, "_id", blanks, plain fields and unknown relations skipped; nested
    # selections and arguments of a dependency ignored.
    pytest.param({
        "b": {"asyncFn": True, "depends": ["author { avatar name }", "_id", "  ", "nope { x }", "title",
                                           "comments(limit: $l) { text author { name } }"]},
        "a": {"asyncFn": True, "depends": [" comments ", "author { name _id }"]},
    }, "Post { comments(limit: $l) { text } }",
        [{"fields": ["text"], "name": "comments"}, {"fields": ["name", "avatar"], "name": "author"}],
        {"comments": rel(["text"], {"limit": "$l"}), "author": rel(["name", "avatar"])},
        {"author": "__all__"}, id="merged-and-ordered"),
]


@pytest.mark.parametrize("computes,query,deps,relations,info", INJECT_CASES)
def test_inject_depends(computes, query, deps, relations, info):
    out = post_registry(computes).inject_depends(query)
    assert out["relDeps"] == deps
    assert out["ast"]["relations"] == relations
    assert out["injectInfo"] == {"relations": info}


def test_only_first_of_repeated_child_gets_fields():
    out = post_registry(AUTHOR_DEP).inject_depends("Post { author { name } author { title } }")
    # The JSON form keeps the later of two children of one name; the injected
    # fields went to the first, so the later shows unchanged.
    assert out["ast"]["relations"] == {"author": rel(["title"])}
    assert out["injectInfo"] == {"relations": {"author": ["avatar"]}}


def test_inject_depends_rest_of_ast_unchanged():
    out = post_registry(AUTHOR_DEP).inject_depends("Post(condition: $c) { title }")
    assert out["ast"]["model"] == "Post"
    assert out["ast"]["fields"] == ["title"]
    assert out["ast"]["params"] == {"condition": "$c"}


@pytest.mark.parametrize("computes,query,message", [
    pytest.param({"x": {"asyncFn": True, "depends": ["author {"]}}, "Post { title }",
                 "期望 p(}) 但已到达末尾", id="bad-dependency-text"),
    pytest.param(AUTHOR_DEP, "Post {", "期望 p(}) 但已到达末尾", id="bad-query"),
    pytest.param(AUTHOR_DEP, "Nope { a }", "Schema 未注册: Nope", id="unknown-model"),
])
def test_inject_depends_errors(computes, query, message):
    with pytest.raises(RuntimeError) as info:
        post_registry(computes).inject_depends(query)
    assert info.value.args == (message,)


@pytest.fixture(scope="module")
def reg():
    return post_registry(AUTHOR_DEP)


def items():
    return [
        {"_id": 1, "title": "t", "author": {"_id": "u", "name": "n", "avatar": "a"}},
        {"_id": 2, "author": [{"name": "n", "avatar": "a"}, 3, {"avatar": "b", "x": 1}]},
        {"_id": 3, "author": "text"},
        {"_id": 4},
        "not a document",
        None,
    ]


# (inject info, expected items)
STRIP_CASES = [
    pytest.param({"relations": {"author": "__all__"}},
                 [{"_id": 1, "title": "t"}, {"_id": 2}, {"_id": 3}, {"_id": 4}, "not a document", None],
                 id="whole-relation"),
    pytest.param({"relations": {"author": ["avatar"]}},
                 [{"_id": 1, "title": "t", "author": {"_id": "u", "name": "n"}},
                  {"_id": 2, "author": [{"name": "n"}, 3, {"x": 1}]},
                  {"_id": 3, "author": "text"}, {"_id": 4}, "not a document", None],
                 id="added-fields-of-object-and-array"),
    pytest.param({"relations": {"author": 5, "title": "__ALL__"}}, items(), id="other-values-ignored"),
    pytest.param({"relations": ["author"]}, items(), id="relations-not-object"),
    pytest.param({}, items(), id="no-relations"),
    pytest.param(None, items(), id="none"),
]


@pytest.mark.parametrize("info,expected", STRIP_CASES)
def test_strip_dep_injected(reg, info, expected):
    assert reg.strip_dep_injected(info, items()) == {"items": expected}


def test_strip_non_string_field_names_read_as_empty(reg):
    out = reg.strip_dep_injected({"relations": {"author": [1, "name"]}}, [{"author": {"": 0, "name": 1, "k": 2}}])
    assert out == {"items": [{"author": {"k": 2}}]}


@pytest.mark.parametrize("postprocess", [None, "text", {"ast": {"model": "Nobody"}}, {"ast": 5}])
def test_strip_query_without_record_keeps_items(reg, postprocess):
    assert reg.strip_query(postprocess, items()) == {"items": items()}


@pytest.mark.parametrize("postprocess", [
    {"ast": {"model": "Post"}},
    {"ast": {"model": "Post"}, "inject": None},
])
def test_strip_query_without_inject_strips_only_unselected_dependencies(reg, postprocess):
    # "title" is read by the asynchronous compute and was not selected.
    expected = items()
    del expected[0]["title"]
    assert reg.strip_query(postprocess, items()) == {"items": expected}


def test_strip_query_with_inject(reg):
    out = reg.strip_query({"inject": {"relations": {"author": ["avatar", "name"]}}}, items()[:1])
    assert out == {"items": [{"_id": 1, "title": "t", "author": {"_id": "u"}}]}


@pytest.mark.parametrize("method,first", [("strip_query", {"inject": {"relations": {"a": "__all__"}}}),
                                          ("strip_dep_injected", {"relations": {"a": "__all__"}})])
def test_items_not_a_list_count_as_empty(reg, method, first):
    assert getattr(reg, method)(first, {"a": 1}) == {"items": []}
    assert getattr(reg, method)(first, None) == {"items": []}


def test_plan_and_strip_round_trip(reg):
    # What planning records as injected is exactly what stripping removes.
    plan = reg.plan_query("Post { title author { name } }")
    assert plan["postprocess"]["inject"] == {"relations": {"author": ["avatar"]}}
    rows = [{"_id": 1, "title": "t", "author": {"_id": "u", "name": "n", "avatar": "a"}}]
    assert reg.strip_query(plan["postprocess"], rows) == {
        "items": [{"_id": 1, "title": "t", "author": {"_id": "u", "name": "n"}}]
    }


@pytest.mark.parametrize("method,signature,doc", [
    ("inject_depends", "($self, gql)", "收集关系依赖并注入 AST，返回 `{relDeps, ast, injectInfo}`"),
    ("strip_dep_injected", "($self, inject_info, items)", "剥离 asyncFn 依赖注入的字段，返回 `{items}`"),
    ("strip_query", "($self, postprocess, items)", "finalize 第三阶段：剥离 asyncFn 依赖注入的字段，返回 `{items}`"),
])
def test_signatures_and_docstrings(method, signature, doc):
    func = getattr(quillmoor.Registry, method)
    assert func.__text_signature__ == signature
    assert func.__doc__ == doc
