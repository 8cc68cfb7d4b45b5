"""build_pipeline: stages, relation lookups, limits and projections of a query."""

import pytest

import quillmoor
from bounded import result_of
from conftest import registry_of

MODELS = [
    {
        "name": "User",
        "collection": "users",
        "timestamps": False,
        "fields": {
            "name": "string",
            "email": "string",
            "tags": "array",
            "managerId": "string",
            "address": {"type": "object", "fields": {"city": "string", "zip": "string"}},
            "profile": {"type": "object"},
            "salary": {"type": "object", "read": ["hr"]},
        },
        "relations": {
            "posts": {"model": "Post", "foreignField": "authorId"},
            "manager": {"model": "User", "type": "one", "localField": "managerId", "foreignField": "_id"},
            "tagged": {"model": "Tag", "localField": "tags", "foreignField": "name"},
            "ghost": {"model": "Nope"},
        },
    },
    {
        "name": "Post",
        "collection": "posts",
        "timestamps": False,
        "fields": {"title": "string", "authorId": "string", "body": "string"},
        "relations": {
            "author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"},
            "comments": {"model": "Comment", "foreignField": "postId"},
        },
        "computes": {
            "summary": {"fn": True, "depends": ["body", "title"]},
            "readTime": {"asyncFn": True, "depends": ["body"]},
        },
    },
    {"name": "Comment", "collection": "comments", "timestamps": False, "fields": {"text": "string"}},
    {"name": "Tag", "collection": "tags", "timestamps": False, "fields": {"name": "string"}},
    # A self-referencing model for chains of any length.
    {
        "name": "Node",
        "collection": "nodes",
        "timestamps": False,
        "fields": {"name": "string", "nextId": "string"},
        "relations": {
            "next": {"model": "Node", "type": "one", "localField": "nextId", "foreignField": "_id"},
            "kids": {"model": "Node", "foreignField": "parentId"},
        },
    },
    # Every kind of computed field. Computes are walked in name order.
    {
        "name": "Calc",
        "collection": "calcs",
        "timestamps": False,
        "fields": {"a": "number", "b": "number", "doc": {"type": "object", "fields": {"x": "number"}}},
        "relations": {"items": {"model": "Tag"}},
        "computes": {
            "total": {"lookup": {"$add": ["$a", "$b"]}},
            "hidden": {"lookup": {"$literal": 1}, "read": ["boss"]},
            "orders": {
                "lookup": {
                    "from": "orders",
                    "let": {"cid": "$_id"},
                    "pipeline": [{"$match": {"x": 1}}],
                    "as": "_ord",
                    "addFields": {"$size": "$_ord"},
                }
            },
            "joined": {"lookup": {"from": "things"}},
            "noFrom": {"lookup": {"from": "", "k": 1}},
            "emptyObj": {"lookup": {}},
            "text": {"lookup": "$a"},
            "plain": {"type": "string"},
            "viaFn": {"fn": True, "depends": ["a", "doc"]},
            "viaAsync": {"asyncFn": True, "depends": ["extra"]},
        },
    },
    {"name": "Bare", "timestamps": False, "fields": {"x": "string"}},
]


@pytest.fixture(scope="module")
def reg():
    return registry_of(MODELS)


# Expected-value builders for the join parts, checked literally once in
# test_bare_relation_lookup_literal.
def eq_join(foreign, local):
    return {"$expr": {"$eq": ["$" + foreign, "$$rel_" + local]}}


def lookup(name, coll, local, pipeline):
    return {"$lookup": {"as": name, "from": coll, "let": {"rel_" + local: {"$ifNull": ["$" + local, None]}},
                        "pipeline": pipeline}}


def unwind(name):
    return {"$unwind": {"path": "$" + name, "preserveNullAndEmptyArrays": True}}


POSTS_BARE = lookup("posts", "posts", "_id", [{"$match": eq_join("authorId", "_id")}])
MANAGER_BARE = lookup("manager", "users", "managerId", [{"$match": eq_join("_id", "managerId")}])


def test_bare_relation_lookup_literal(reg):
    out = reg.build_pipeline("User { posts {} }")
    assert out["pipeline"] == [
        {
            "$lookup": {
                "as": "posts",
                "from": "posts",
                "let": {"rel__id": {"$ifNull": ["$_id", None]}},
                "pipeline": [{"$match": {"$expr": {"$eq": ["$authorId", "$$rel__id"]}}}],
            }
        }
    ]
    assert out["projection"] is None


def test_tokens_cover_the_text_after_the_query(reg):
    out = reg.build_pipeline("User { name } 9 é@me, x.y(")
    assert out["ast"]["fields"] == ["name"]
    assert out["tokens"] == [{"t": t, "v": v} for t, v in [
        ("id", "User"), ("p", "{"), ("id", "name"), ("p", "}"), ("ref", "@me"), ("p", ","), ("id", "x.y"),
        ("p", "(")]]
    assert list(out) == ["ast", "pipeline", "projection", "tokens"]


# A query followed by a megabyte of punctuation or ten: the text after the
# query once cost hundreds of bytes per byte, tokenised in full.
TAIL_CASES = [
    pytest.param("plan_query", 10, 128, "len(out['commands'])", 1, id="plan_query-reads-no-further"),
    # The token list is the answer: about 200 bytes per token in Python.
    pytest.param("build_pipeline", 1, 320, "[len(out['tokens']), out['tokens'][-1]]",
                 [4 + (1 << 20), {"t": "p", "v": ","}], id="build_pipeline-holds-the-list-alone"),
]


@pytest.mark.parametrize("method, megabytes, limit, measure, expected", TAIL_CASES)
def test_text_after_the_query_costs_little(method, megabytes, limit, measure, expected):
    got = result_of(f"""
        import json, quillmoor
        r = quillmoor.Registry()
        r.register({{"name": "Root", "fields": {{"name": "string"}}}})
        out = r.{method}("Root {{ name }}" + "," * ({megabytes} << 20))
        print(json.dumps({measure}))
    """, seconds=60, megabytes=limit)
    assert got == expected


def test_result_shape_and_ast_before_flattening(reg):
    out = reg.build_pipeline("User(condition: $c) { name, address { city } }", {"c": {"x": 1}})
    assert sorted(out) == ["ast", "pipeline", "projection", "tokens"]
    assert out["tokens"][:3] == [{"t": "id", "v": "User"}, {"t": "p", "v": "("}, {"t": "id", "v": "condition"}]
    # The tree is reported as written: the object-field selection is still a relation.
    assert out["ast"] == {
        "fields": ["name"],
        "model": "User",
        "params": {"condition": "$c"},
        "relations": {"address": {"fields": ["city"], "params": {}, "relations": {}}},
    }
    assert out["pipeline"] == [{"$match": {"x": 1}}]
    assert out["projection"] == {"_id": 1, "name": 1, "address.city": 1}


# (query, params, expected pipeline)
STAGE_CASES = [
    pytest.param("Bare", None, [], id="nothing"),
    pytest.param("Bare(condition: $c, limit: $l)", {"c": None}, [], id="null-and-missing-params"),
    pytest.param("Bare(condition: $c)", [{"c": 1}], [], id="params-list-is-no-params"),
    pytest.param("Bare(condition: @c, sort: xs)", {"c": {"x": "a"}, "s": {"x": 1}},
                 [{"$match": {"x": "a"}}, {"$sort": {"x": 1}}], id="argument-value-prefixes"),
    pytest.param("Bare(limit: $l, skip: $k, sort: $s, condition: $c)",
                 {"c": 5, "s": "weird", "k": 0, "l": -1},
                 [{"$match": 5}, {"$sort": "weird"}, {"$skip": 0}, {"$limit": -1}], id="values-unchecked"),
    pytest.param("User(sort: $s, limit: $l, condition: $c) { manager {}, posts {} }",
                 {"s": {"manager.name": 1}, "l": 3, "c": {"a": 1}},
                 [{"$match": {"a": 1}}, MANAGER_BARE, unwind("manager"), POSTS_BARE,
                  {"$sort": {"manager.name": 1}}, {"$limit": 3}], id="paging-after-relations"),
    pytest.param("User(pipeline: $p, limit: $l)", {"p": {"$match": {}}, "l": 2}, [{"$limit": 2}],
                 id="pipeline-object-ignored"),
]


@pytest.mark.parametrize("query,params,expected", STAGE_CASES)
def test_stage_order(reg, query, params, expected):
    assert reg.build_pipeline(query, params)["pipeline"] == expected


GROUP = {"$group": {"_id": "$k"}}

# (params, expected pipeline) for User(pipeline: $p, condition: $c, sort: $s, skip: $k, limit: $l) { posts }
CUSTOM_CASES = [
    pytest.param({"p": [{"$match": {"old": 1}}, GROUP], "c": {"new": 1}},
                 [{"$match": {"new": 1}}, GROUP], id="condition-replaces-in-place"),
    pytest.param({"p": [{"$match": {"old": 1}}, GROUP], "s": {"x": -1}},
                 [{"$match": {"old": 1}}, GROUP, {"$sort": {"x": -1}}], id="sort-appended"),
    pytest.param({"p": [GROUP, {"$limit": 1, "extra": 2}, {"$limit": 9}], "l": 5, "k": 1, "c": None},
                 [GROUP, {"$limit": 5}, {"$limit": 9}, {"$skip": 1}], id="first-holder-replaced-whole"),
    pytest.param({"p": [7, "x", GROUP], "c": 1}, [7, "x", GROUP, {"$match": 1}], id="non-stage-elements-kept"),
    pytest.param({"p": []}, [], id="empty-array"),
]


@pytest.mark.parametrize("params,expected", CUSTOM_CASES)
def test_custom_pipeline(reg, params, expected):
    query = "User(pipeline: $p, condition: $c, sort: $s, skip: $k, limit: $l) { name, posts {}, ghost {} }"
    out = reg.build_pipeline(query, params)
    # Relations are not looked up (not even the unregistered ghost), yet the
    # projection still names them.
    assert out["pipeline"] == expected
    assert out["projection"] == {"_id": 1, "name": 1, "posts": 1, "ghost": 1}


def test_custom_pipeline_does_not_flatten_object_fields(reg):
    out = reg.build_pipeline("User(pipeline: $p) { address { city } }", {"p": []})
    assert out["pipeline"] == []
    assert out["projection"] is None


# (query, params, expected lookup stages of the root)
LOOKUP_CASES = [
    pytest.param("User { tagged {} }", None,
                 [{"$lookup": {"as": "tagged", "from": "tags",
                               "let": {"rel_tags": {"$cond": [{"$isArray": "$tags"}, "$tags", []]}},
                               "pipeline": [{"$match": {"$expr": {"$in": ["$name", "$$rel_tags"]}}}]}}],
                 id="array-local-field"),
    pytest.param("User { posts(condition: $c) }", {"c": {"draft": False}},
                 [lookup("posts", "posts", "_id",
                         [{"$match": {"$and": [eq_join("authorId", "_id"), {"draft": False}]}}])],
                 id="condition-after-join"),
    pytest.param("User { posts(condition: $c, skip: $k) }", {"c": None, "k": None}, [POSTS_BARE],
                 id="null-arguments-add-nothing"),
    pytest.param("User { posts(sort: $s, skip: $k, limit: $l) { author { name } } }",
                 {"s": {"title": 1}, "k": 2, "l": 3},
                 [lookup("posts", "posts", "_id", [
                     {"$match": eq_join("authorId", "_id")},
                     {"$sort": {"title": 1}}, {"$skip": 2}, {"$limit": 3},
                     lookup("author", "users", "authorId", [
                         {"$match": eq_join("_id", "authorId")}, {"$project": {"_id": 1, "name": 1}}]),
                     unwind("author"),
                 ])], id="plain-sort-right-after-match"),
    pytest.param("User { posts(sort: $s, limit: $l) { title, author {}, comments {} } }",
                 {"s": {"title": 1, "author.name": -1}, "l": 3},
                 [lookup("posts", "posts", "_id", [
                     {"$match": eq_join("authorId", "_id")},
                     lookup("author", "users", "authorId", [{"$match": eq_join("_id", "authorId")}]),
                     unwind("author"),
                     lookup("comments", "comments", "_id", [{"$match": eq_join("postId", "_id")}]),
                     {"$sort": {"title": 1, "author.name": -1}}, {"$limit": 3},
                     # Joined relations survive the item's projection.
                     {"$project": {"_id": 1, "title": 1, "author": 1, "comments": 1}},
                 ])], id="dotted-sort-after-nested-lookups"),
    pytest.param("User { posts { summary, readTime, title } }", None,
                 [lookup("posts", "posts", "_id", [
                     {"$match": eq_join("authorId", "_id")},
                     {"$project": {"_id": 1, "summary": 1, "readTime": 1, "title": 1, "body": 1}},
                 ])], id="fn-depends-projected-async-not"),
    pytest.param("User { manager { manager { name } } }", None,
                 [lookup("manager", "users", "managerId", [
                     {"$match": eq_join("_id", "managerId")},
                     lookup("manager", "users", "managerId", [
                         {"$match": eq_join("_id", "managerId")}, {"$project": {"_id": 1, "name": 1}}]),
                     unwind("manager"),
                 ]), unwind("manager")], id="nested-to-one-unwinds"),
]


@pytest.mark.parametrize("query,params,expected", LOOKUP_CASES)
def test_relation_lookup(reg, query, params, expected):
    assert reg.build_pipeline(query, params)["pipeline"] == expected


def chain(depth, item="next", args=""):
    """Node { next<args> { next<args> { ... { name } } } } with `depth` relation items."""
    return "Node { " + (item + args + " { ") * depth + "name" + " }" * (depth + 1)


def descend(stage, name="next"):
    """The lookup of `name` inside a lookup stage's sub-pipeline, or None."""
    for sub in stage["$lookup"]["pipeline"]:
        if "$lookup" in sub and sub["$lookup"]["as"] == name:
            return sub
    return None


def lookup_chain(pipeline, name="next"):
    """Sub-pipelines of the nested lookups of `name`, from the root down."""
    out, stage = [], pipeline[0]
    while stage is not None:
        out.append(stage["$lookup"]["pipeline"])
        stage = descend(stage, name)
    return out


def test_depth_limit_eleven_relations(reg):
    subs = lookup_chain(reg.build_pipeline(chain(11))["pipeline"])
    assert len(subs) == 11
    # Depths 0..9 hold the join, the nested lookup and its unwind.
    for sub in subs[:10]:
        assert [next(iter(s)) for s in sub] == ["$match", "$lookup", "$unwind"]
    # Depth 10 is the bare join: its selection and nested items are dropped.
    assert subs[10] == [{"$match": eq_join("_id", "nextId")}]


def test_depth_limit_ignores_errors_past_the_bound(reg):
    # The eleventh item's own nested item is never examined.
    query = "Node { " + "next { " * 11 + "nosuch { x }" + " }" * 12
    subs = lookup_chain(reg.build_pipeline(query)["pipeline"])
    assert len(subs) == 11 and subs[10] == [{"$match": eq_join("_id", "nextId")}]
    with pytest.raises(RuntimeError, match='关系 "nosuch" 未在 schema "Node" 中定义'):
        reg.build_pipeline("Node { " + "next { " * 9 + "nosuch { x }" + " }" * 10)


def test_fifty_relations_nest_to_the_bound(reg):
    out = reg.build_pipeline(chain(50, "kids", "(limit: $l)"), {"l": 1})
    subs = lookup_chain(out["pipeline"], "kids")
    # Four paged levels, then the bare join ends the chain.
    assert len(subs) == 5
    assert subs[4] == [{"$match": eq_join("parentId", "_id")}]
    out = reg.build_pipeline(chain(50))
    assert len(lookup_chain(out["pipeline"])) == 11


def test_paged_limit_on_one_chain(reg):
    subs = lookup_chain(reg.build_pipeline(chain(5, "kids", "(limit: $l)"), {"l": 2})["pipeline"], "kids")
    assert len(subs) == 5
    for sub in subs[:4]:
        assert sub[1] == {"$limit": 2}
    assert subs[4] == [{"$match": eq_join("parentId", "_id")}]


def test_paged_limit_counts_only_paged_ancestors(reg):
    # Paged items at depths 0, 2, 4, 6 and 8 with unpaged ones between them:
    # the fifth paged item (depth 8) is the bare join, the unpaged ones count not.
    query = "Node { " + "kids(limit: $l) { kids { " * 5 + "name" + " }" * 11
    subs = lookup_chain(reg.build_pipeline(query, {"l": 1})["pipeline"], "kids")
    assert len(subs) == 9
    assert subs[8] == [{"$match": eq_join("parentId", "_id")}]
    assert subs[6][1] == {"$limit": 1}


@pytest.mark.parametrize("skip,levels", [(None, 6), (0, 5)])
def test_null_skip_is_not_paged(reg, skip, levels):
    query = chain(6, "kids", "(skip: $k)")
    assert len(lookup_chain(reg.build_pipeline(query, {"k": skip})["pipeline"], "kids")) == levels


def test_paged_siblings_do_not_count_against_each_other(reg):
    siblings = ", ".join(f"kids(limit: $l) {{ n{i} }}" for i in range(4))
    # Three paged ancestors, then four paged siblings: all four still paged.
    query = "Node { " + "kids(limit: $l) { " * 3 + siblings + " }" * 4
    out = reg.build_pipeline(query, {"l": 1})
    parent = out["pipeline"][0]
    for _ in range(2):
        parent = descend(parent, "kids")
    leaves = [s for s in parent["$lookup"]["pipeline"] if "$lookup" in s]
    assert len(leaves) == 4
    for i, leaf in enumerate(leaves):
        assert leaf["$lookup"]["pipeline"][1:] == [{"$limit": 1}, {"$project": {"_id": 1, f"n{i}": 1}}]


# (query, ctx, expected projection)
PROJECTION_CASES = [
    pytest.param("User { address { city, zip } }", None, {"_id": 1, "address.city": 1, "address.zip": 1},
                 id="object-field-flattened"),
    pytest.param("User { address.city, address }", None, {"_id": 1, "address": 1}, id="whole-wins-after"),
    pytest.param("User { address, address { city } }", None, {"_id": 1, "address": 1}, id="whole-wins-before"),
    pytest.param("User { name, unknown, other.x, posts {}, posts {} }", None, {"_id": 1, "name": 1, "posts": 1},
                 id="unknown-skipped-relations-kept"),
    pytest.param("User { posts {}, manager {} }", None, None, id="relations-only"),
    pytest.param("User { name, salary }", {"roles": ["user"]}, {"_id": 1, "name": 1}, id="unreadable-dropped"),
    pytest.param("User { name, salary }", {"roles": ["hr"]}, {"_id": 1, "name": 1, "salary": 1}, id="readable"),
    pytest.param("User { name, salary.amount }", {"roles": ["user"]}, {"_id": 1, "name": 1},
                 id="paths-into-unreadable-dropped"),
    pytest.param("User { salary }", {"roles": ["user"]}, {"_id": 1}, id="id-always-stays"),
    pytest.param("Calc { viaFn }", None, None, id="only-computed"),
    pytest.param("Calc { plain, a }", None, {"_id": 1, "a": 1, "doc": 1, "extra": 1},
                 id="code-compute-depends"),
    pytest.param("Calc { doc { x } }", None, {"_id": 1, "doc": 1, "a": 1, "extra": 1},
                 id="dependency-covers-selected-path"),
    pytest.param("Calc { b, total, orders, joined, hidden }", None,
                 {"_id": 1, "b": 1, "total": 1, "orders": 1, "hidden": 1, "a": 1, "doc": 1, "extra": 1},
                 id="added-fields-survive"),
    pytest.param("Calc { b, total, hidden }", {"roles": ["x"]},
                 {"_id": 1, "b": 1, "total": 1, "a": 1, "doc": 1, "extra": 1}, id="unreadable-added-field"),
]


@pytest.mark.parametrize("query,ctx,expected", PROJECTION_CASES)
def test_projection(reg, query, ctx, expected):
    assert reg.build_pipeline(query, None, ctx)["projection"] == expected


CALC_LOOKUPS = [
    {"$lookup": {"as": "_joined", "from": "things", "let": {}, "pipeline": []}},
    {"$lookup": {"as": "_ord", "from": "orders", "let": {"cid": "$_id"}, "pipeline": [{"$match": {"x": 1}}]}},
]
CALC_FIELDS = {
    "emptyObj": {},
    "noFrom": {"from": "", "k": 1},
    "orders": {"$size": "$_ord"},
    "text": "$a",
    "total": {"$add": ["$a", "$b"]},
}


@pytest.mark.parametrize("ctx,fields", [
    pytest.param(None, {**CALC_FIELDS, "hidden": {"$literal": 1}}, id="no-ctx"),
    pytest.param({"roles": ["boss"]}, {**CALC_FIELDS, "hidden": {"$literal": 1}}, id="reader"),
    pytest.param({"roles": ["x"]}, CALC_FIELDS, id="not-reader"),
])
def test_computed_field_stages(reg, ctx, fields):
    out = reg.build_pipeline("Calc(sort: $s) { a, items {} }", {"s": {"a": 1}}, ctx)
    items = lookup("items", "tags", "_id", [{"$match": eq_join("items", "_id")}])
    # What the computed-field lookups joined is dropped once the values exist.
    assert out["pipeline"] == [items, {"$sort": {"a": 1}}, *CALC_LOOKUPS, {"$addFields": fields},
                               {"$project": {"_joined": 0, "_ord": 0}}]


def test_add_fields_absent_when_nothing_readable(reg):
    reg2 = quillmoor.Registry()
    reg2.register({"name": "S", "computes": {"c": {"lookup": {"$literal": 1}, "read": ["boss"]},
                                             "j": {"lookup": {"from": "t"}, "read": ["boss"]}}})
    out = reg2.build_pipeline("S", None, {"roles": ["x"]})
    # Lookups of computed fields are not filtered by permissions.
    assert out["pipeline"] == [{"$lookup": {"as": "_j", "from": "t", "let": {}, "pipeline": []}},
                               {"$project": {"_j": 0}}]


# (query, expected message)
ERROR_CASES = [
    pytest.param("Nobody { x }", "Schema 未注册: Nobody", id="root-model"),
    pytest.param("User { name, nosuch { x } }", '关系 "nosuch" 未在 schema "User" 中定义', id="root-relation"),
    pytest.param("User { ghost {} }", "Schema 未注册: Nope", id="root-target"),
    pytest.param("User { posts { comments { x }, author { ghost {} } } }", "Schema 未注册: Nope", id="nested-target"),
    pytest.param("User { posts { writer {} } }", '关系 "writer" 未在 schema "Post" 中定义', id="nested-names-target"),
    # An object field without a nested definition is not flattened.
    pytest.param("User { profile { x } }", '关系 "profile" 未在 schema "User" 中定义', id="object-without-fields"),
    pytest.param("User { name", "期望 p(}) 但已到达末尾", id="syntax"),
]


@pytest.mark.parametrize("query,message", ERROR_CASES)
def test_errors(reg, query, message):
    with pytest.raises(RuntimeError) as info:
        reg.build_pipeline(query)
    assert info.value.args == (message,)


def test_unregistered_model_checked_before_custom_pipeline(reg):
    with pytest.raises(RuntimeError, match="Schema 未注册: Nobody"):
        reg.build_pipeline("Nobody(pipeline: $p)", {"p": []})


def test_signature_and_doc(reg):
    doc = quillmoor.Registry.build_pipeline.__doc__
    assert quillmoor.Registry.build_pipeline.__text_signature__ == "($self, gql, params=None, ctx=None)"
    assert doc.endswith("解析 GQL 并构建 pipeline / projection，返回 `{tokens, ast, pipeline, projection}`")
    assert reg.build_pipeline(gql="Bare", ctx="not a context") == reg.build_pipeline("Bare")
