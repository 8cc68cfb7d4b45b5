"""plan_query and the model commands plan_count, plan_exists, plan_aggregate."""

import pytest

import quillmoor
from conftest import registry_of

MODELS = [
    {
        "name": "User",
        "collection": "users",
        "timestamps": False,
        "fields": {"name": "string", "email": "string", "address": {"type": "object", "fields": {"city": "string"}}},
    },
    {
        "name": "Post",
        "collection": "posts",
        "timestamps": False,
        "fields": {"title": "string", "authorId": "string"},
        "relations": {
            "author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"},
            "comments": {"model": "Comment", "foreignField": "postId"},
        },
    },
    {"name": "Comment", "collection": "comments", "timestamps": False, "fields": {"text": "string"}},
    # Only editors read it.
    {"name": "Secret", "collection": "secrets", "timestamps": False, "fields": {"code": "string"},
     "read": ["editor"]},
    # Everyone reads it, confined to their own documents unless they are editors.
    {"name": "Note", "collection": "notes", "timestamps": False, "fields": {"text": "string"},
     "read": ["creator", "editor"], "relations": {"comments": {"model": "Comment", "foreignField": "noteId"}}},
    # An asynchronous compute that needs the author.
    {"name": "Article", "collection": "articles", "timestamps": False, "fields": {"title": "string", "authorId": "string"},
     "relations": {"author": {"model": "User", "type": "one", "localField": "authorId", "foreignField": "_id"}},
     "computes": {"byline": {"asyncFn": True, "depends": ["author { name }"]}}},
    {"name": "Broken", "collection": "broken", "timestamps": False,
     "computes": {"x": {"asyncFn": True, "depends": ["a { b"]}}},
]


@pytest.fixture(scope="module")
def reg():
    return registry_of(MODELS)


def eq_join(foreign, local):
    return {"$match": {"$expr": {"$eq": ["$" + foreign, "$$rel_" + local]}}}


def author_lookup(fields=None):
    pipeline = [eq_join("_id", "authorId")]
    if fields:
        pipeline.append({"$project": {"_id": 1, **{f: 1 for f in fields}}})
    return {"$lookup": {"as": "author", "from": "users", "let": {"rel_authorId": {"$ifNull": ["$authorId", None]}},
                        "pipeline": pipeline}}


COMMENTS_LOOKUP = {"$lookup": {"as": "comments", "from": "comments", "let": {"rel__id": {"$ifNull": ["$_id", None]}},
                               "pipeline": [eq_join("postId", "_id")]}}
UNWIND_AUTHOR = {"$unwind": {"path": "$author", "preserveNullAndEmptyArrays": True}}
PHASE_ONE_IDS = {"$match": {"_id": {"$in": "{{phase1.ids}}"}}}


def find(coll, filter_, projection):
    return [{"collection": coll, "filter": filter_, "kind": "find", "projection": projection}]


def aggregate(coll, *pipelines):
    return [{"collection": coll, "kind": "aggregate", "pipeline": p} for p in pipelines]


# (query, params, expected mode, commands, sort)
PLAN_CASES = [
    pytest.param("User(condition: $c) { name }", {"c": {"a": 1}}, "find",
                 find("users", {"a": 1}, {"_id": 1, "name": 1}), None, id="find"),
    pytest.param("User(condition: $c)", {"c": {"a": 1}}, "find",
                 find("users", {"a": 1}, None), None, id="find-whole-documents"),
    pytest.param("User { name }", None, "aggregate",
                 aggregate("users", [{"$project": {"_id": 1, "name": 1}}]), None, id="projection-only"),
    pytest.param("User", None, "aggregate", aggregate("users", []), None, id="nothing"),
    pytest.param("User(condition: $c, limit: $l)", {"c": {"a": 1}, "l": 2}, "aggregate",
                 aggregate("users", [{"$match": {"a": 1}}, {"$limit": 2}]), None, id="paged-without-relations"),
    pytest.param("Post { title comments {} }", None, "aggregate",
                 aggregate("posts", [COMMENTS_LOOKUP, {"$project": {"_id": 1, "comments": 1, "title": 1}}]),
                 None, id="relations-without-paging"),
    pytest.param("Post(limit: $l) { title comments {} }", {"l": None}, "aggregate",
                 aggregate("posts", [COMMENTS_LOOKUP, {"$project": {"_id": 1, "comments": 1, "title": 1}}]),
                 None, id="null-limit-is-no-paging"),
    pytest.param("Post(sort: $s, limit: $l) { title author { name } }", {"s": {"author.name": 1}, "l": 5},
                 "aggregate",
                 aggregate("posts", [author_lookup(["name"]), UNWIND_AUTHOR, {"$sort": {"author.name": 1}},
                                     {"$limit": 5}, {"$project": {"_id": 1, "author": 1, "title": 1}}]),
                 None, id="sort-through-relation"),
    pytest.param("Post(condition: $c, sort: $s, skip: $k, limit: $l) { title author { name } comments {} }",
                 {"c": {"t": 1}, "s": {"title": -1}, "k": 10, "l": 5}, "two_phase",
                 aggregate("posts",
                           [{"$match": {"t": 1}}, {"$sort": {"title": -1}}, {"$skip": 10}, {"$limit": 5},
                            {"$project": {"_id": 1}}],
                           [PHASE_ONE_IDS, author_lookup(["name"]), UNWIND_AUTHOR, COMMENTS_LOOKUP,
                            {"$project": {"_id": 1, "author": 1, "comments": 1, "title": 1}}]),
                 {"$sort": {"title": -1}}, id="two-phase"),
    pytest.param("Post(skip: $k) { comments {} }", {"k": 3}, "two_phase",
                 aggregate("posts", [{"$skip": 3}, {"$project": {"_id": 1}}], [PHASE_ONE_IDS, COMMENTS_LOOKUP]),
                 None, id="two-phase-unsorted-whole-documents"),
    pytest.param("Post(pipeline: $p, limit: $l) { title comments {} }",
                 {"p": [{"$group": {"_id": 1}}], "l": 2}, "custom_pipeline",
                 aggregate("posts", [{"$group": {"_id": 1}}, {"$limit": 2}]), None, id="custom-array"),
    pytest.param("Post(pipeline: $p, limit: $l) { title comments {} }",
                 {"p": {"$group": {}}, "l": 2}, "custom_pipeline",
                 aggregate("posts", [COMMENTS_LOOKUP, {"$limit": 2}]), None, id="custom-object-ordinary-stages"),
]


@pytest.mark.parametrize("query,params,mode,commands,sort", PLAN_CASES)
def test_plan_modes(reg, query, params, mode, commands, sort):
    plan = reg.plan_query(query, params)
    assert sorted(plan) == ["collection", "commands", "mode", "postprocess", "sort"]
    assert plan["collection"] == commands[0]["collection"]
    assert plan["mode"] == mode
    assert plan["commands"] == commands
    assert plan["sort"] == sort
    if mode == "custom_pipeline":
        assert plan["postprocess"] is None
    else:
        assert plan["postprocess"]["ast"]["model"] == query.split("(")[0].split(" ")[0]


def test_postprocess_ast_is_flattened_and_injected(reg):
    plan = reg.plan_query("User { name address { city } }")
    assert plan["postprocess"] == {
        "ast": {"fields": ["name", "address.city"], "model": "User", "params": {}, "relations": {}},
        "inject": None,
    }
    assert plan["commands"][0]["pipeline"] == [{"$project": {"_id": 1, "address.city": 1, "name": 1}}]


def test_injected_relation_is_planned_and_recorded(reg):
    plan = reg.plan_query("Article(limit: $l) { title }", {"l": 3})
    # The injected author lookup makes a paged query two-phase.
    assert plan["mode"] == "two_phase"
    assert plan["commands"][1]["pipeline"][:3] == [PHASE_ONE_IDS, author_lookup(["name"]), UNWIND_AUTHOR]
    assert plan["postprocess"] == {
        "ast": {"fields": ["title"], "model": "Article", "params": {"limit": "$l"},
                "relations": {"author": {"fields": ["name"], "params": {}, "relations": {}}}},
        "inject": {"relations": {"author": "__all__"}},
    }


def test_custom_pipeline_skips_injection(reg):
    # The broken dependency text would fail injection; a custom query never parses it.
    assert reg.plan_query("Broken(pipeline: $p)", {"p": []})["mode"] == "custom_pipeline"
    with pytest.raises(RuntimeError, match="^期望 p\\(}\\) 但已到达末尾$"):
        reg.plan_query("Broken(pipeline: $p)", {"p": None})
    plan = reg.plan_query("Article(pipeline: $p) { title }", {"p": []})
    assert plan["commands"] == aggregate("articles", [])
    assert plan["postprocess"] is None


EDITOR = {"userId": "u1", "roles": ["editor"]}
MEMBER = {"userId": "u1", "roles": ["member"]}


@pytest.mark.parametrize("query,ctx", [
    ("Secret { code }", MEMBER),
    ("Secret { code }", {}),
    # Refused before the unknown relation would be reported.
    ("Secret { nope {} }", {"roles": ["guest"]}),
])
def test_unreadable_model_refused(reg, query, ctx):
    with pytest.raises(RuntimeError) as info:
        reg.plan_query(query, None, ctx)
    assert info.value.args == ("无访问权限",)


def test_readable_model_with_and_without_ctx(reg):
    expected = aggregate("secrets", [{"$project": {"_id": 1, "code": 1}}])
    assert reg.plan_query("Secret { code }", None, EDITOR)["commands"] == expected
    assert reg.plan_query("Secret { code }")["commands"] == expected
    assert reg.plan_query("Secret { code }", None, "not a context")["commands"] == expected


OWNER = {"createdBy": "u1"}

# (query, params, ctx, expected filter of the find command)
OWNER_CASES = [
    pytest.param("Note(condition: $c) { text }", {"c": {"a": 1}}, MEMBER, {"$and": [{"a": 1}, OWNER]}, id="merged"),
    pytest.param("Note(condition: $c) { text }", {}, MEMBER, OWNER, id="missing-parameter"),
    pytest.param("Note(condition: $c) { text }", {"c": None}, MEMBER, OWNER, id="null-parameter"),
    pytest.param("Note(condition: @c) { text }", {"c": {}}, MEMBER, {"$and": [{}, OWNER]}, id="empty-object-wrapped"),
    pytest.param("Note(condition: $c) { text }", {"c": {"a": 1}}, EDITOR, {"a": 1}, id="editor-reads-all"),
    pytest.param("Note(condition: $c) { text }", {"c": {"a": 1}}, {"userId": "u1", "roles": ["admin"]}, {"a": 1},
                 id="admin"),
    pytest.param("Note(condition: $c) { text }", {"c": {"a": 1}}, None, {"a": 1}, id="no-context"),
    # Leaving the condition argument out does not lift the owner restriction.
    pytest.param("Note { text }", None, MEMBER, OWNER, id="no-condition-argument"),
]


@pytest.mark.parametrize("query,params,ctx,filter_", OWNER_CASES)
def test_owner_condition(reg, query, params, ctx, filter_):
    plan = reg.plan_query(query, params, ctx)
    assert plan["mode"] == "find"
    assert plan["commands"] == find("notes", filter_, {"_id": 1, "text": 1})


def test_owner_condition_without_argument_applies_to_every_mode(reg):
    assert reg.plan_query("Note { text }", None, EDITOR)["commands"] == aggregate(
        "notes", [{"$project": {"_id": 1, "text": 1}}])
    plan = reg.plan_query("Note(limit: $l) { comments {} }", {"l": 1}, MEMBER)
    assert plan["mode"] == "two_phase"
    assert plan["commands"][0]["pipeline"] == [{"$match": OWNER}, {"$limit": 1}, {"$project": {"_id": 1}}]
    custom = reg.plan_query("Note(pipeline: $p)", {"p": [{"$group": {"_id": 1}}]}, MEMBER)
    assert custom["commands"][0]["pipeline"] == [{"$match": OWNER}, {"$group": {"_id": 1}}]


def test_params_of_caller_not_changed(reg):
    params = {"c": {"a": 1}}
    reg.plan_query("Note(condition: $c) { text }", params, MEMBER)
    assert params == {"c": {"a": 1}}


@pytest.mark.parametrize("query,message", [
    ("User {", "期望 p(}) 但已到达末尾"),
    ("Nope { a }", "Schema 未注册: Nope"),
    ("User { nope {} }", '关系 "nope" 未在 schema "User" 中定义'),
    ("Broken { x }", "期望 p(}) 但已到达末尾"),
])
def test_plan_query_errors(reg, query, message):
    with pytest.raises(RuntimeError) as info:
        reg.plan_query(query)
    assert info.value.args == (message,)


# (method, arguments, expected command)
COMMAND_CASES = [
    pytest.param("plan_count", ("User",), {"collection": "users", "filter": {}, "kind": "countDocuments"},
                 id="count-all"),
    pytest.param("plan_count", ("User", None), {"collection": "users", "filter": {}, "kind": "countDocuments"},
                 id="count-none"),
    pytest.param("plan_count", ("User", {"a": 1}), {"collection": "users", "filter": {"a": 1}, "kind": "countDocuments"},
                 id="count-filter"),
    pytest.param("plan_count", ("User", 0), {"collection": "users", "filter": 0, "kind": "countDocuments"},
                 id="count-other-value-kept"),
    pytest.param("plan_exists", ("User",),
                 {"collection": "users", "filter": {}, "kind": "findOne", "projection": {"_id": 1}}, id="exists-any"),
    pytest.param("plan_exists", ("User", {"a": [1]}),
                 {"collection": "users", "filter": {"a": [1]}, "kind": "findOne", "projection": {"_id": 1}},
                 id="exists-condition"),
    pytest.param("plan_aggregate", ("User", [{"$match": {}}]),
                 {"collection": "users", "kind": "aggregate", "pipeline": [{"$match": {}}]}, id="aggregate"),
    pytest.param("plan_aggregate", ("User", {"$match": {}}),
                 {"collection": "users", "kind": "aggregate", "pipeline": []}, id="aggregate-not-a-list"),
    pytest.param("plan_aggregate", ("User", None),
                 {"collection": "users", "kind": "aggregate", "pipeline": []}, id="aggregate-none"),
]


@pytest.mark.parametrize("method,args,expected", COMMAND_CASES)
def test_model_commands(reg, method, args, expected):
    assert getattr(reg, method)(*args) == expected


@pytest.mark.parametrize("method,args", [("plan_count", ()), ("plan_exists", ()), ("plan_aggregate", ([],))])
def test_model_commands_unknown_model(reg, method, args):
    with pytest.raises(RuntimeError) as info:
        getattr(reg, method)("Nope", *args)
    assert info.value.args == ("Schema 未注册: Nope",)


@pytest.mark.parametrize("method,signature", [
    ("plan_query", "($self, gql, params=None, ctx=None)"),
    ("plan_count", "($self, model, filter=None)"),
    ("plan_exists", "($self, model, condition=None)"),
    ("plan_aggregate", "($self, model, pipeline)"),
])
def test_signatures(method, signature):
    func = getattr(quillmoor.Registry, method)
    assert func.__text_signature__ == signature
    assert not func.__doc__


def test_repeated_text_is_planned_on_the_schemas_in_hand():
    text = "Post(condition: $c) { title, author { name } }"
    params = {"c": {"title": "t"}}
    reg = registry_of(MODELS)
    before = reg.plan_query(text, params)
    # Post moves to another collection and its author becomes a comment list.
    changed = dict(MODELS[1], collection="articles_v2",
                   relations={"author": {"model": "Comment", "foreignField": "postId"}})
    reg.register(changed)
    after = reg.plan_query(text, params)
    assert after == registry_of([MODELS[0], changed, *MODELS[2:]]).plan_query(text, params)
    assert after != before
    assert after["collection"] == "articles_v2"
    # The text keeps parsing the same, and planning it again changes nothing.
    assert reg.plan_query(text, params) == after
    assert reg.resolve_page(text, params) == registry_of(MODELS).resolve_page(text, params)
