"""plan_mutation: ordered steps with parent placeholders, to-one and to-many
children, identity conditions and upserts, identifiers from new_ids, creators
and permission refusals."""

import inspect

import pytest

from bounded import result_of
from conftest import registry_of

ABSENT = object()  # the argument is left out of the call

P0, P1 = "{{step.0._id}}", "{{step.1._id}}"
UPSERT_OPTIONS = {"returnDocument": "after", "upsert": True}

MODELS = [
    {"name": "Post", "collection": "posts", "timestamps": False, "fields": {"title": "string"},
     "relations": {
         "comments": {"model": "Comment", "foreignField": "postId"},  # type defaults to "many"
         "cover": {"model": "Image", "type": "one", "foreignField": "postId"},
         "drafts": {"model": "Draft", "foreignField": "postId"},
         "ghost": {"model": "Nowhere", "type": "tagged"},
         "locks": {"model": "Locked", "type": "many", "foreignField": "postId"},
         "notes": {"model": "Note", "foreignField": "postId", "read": ["boss"]},
         "seal": {"model": "Locked", "type": "one", "foreignField": "postId"},
         "stamp": {"model": "Mine", "type": "one", "foreignField": "postId"},
         "tags": {"model": "Tag", "type": "tagged"},
     }},
    {"name": "Comment", "timestamps": False, "fields": {"text": "string", "postId": "string"},
     "relations": {"replies": {"model": "Reply", "foreignField": "commentId"}}},
    {"name": "Reply", "timestamps": False, "fields": {"text": "string", "commentId": "string"}},
    {"name": "Image", "timestamps": False, "fields": {"url": "string", "postId": "string"}},
    {"name": "Note", "timestamps": False, "fields": {"text": "string", "postId": "string"}},
    {"name": "Tag", "timestamps": False},
    # Its link to the post is no declared field: only the planner writes it.
    {"name": "Draft", "timestamps": False, "fields": {"text": "string"}},
    {"name": "Locked", "write": ["admin"], "timestamps": False,
     "fields": {"x": "int", "postId": "string"}},
    {"name": "User", "collection": "users", "idPrefix": "u_", "timestamps": False,
     "fields": {"name": "string"},
     "relations": {"profile": {"model": "Profile", "type": "one", "foreignField": "userId"},
                   "articles": {"model": "Article", "foreignField": "authorId"}}},
    {"name": "Profile", "idPrefix": "p_", "fields": {"bio": "string", "userId": "string"},
     "relations": {"avatar": {"model": "Image", "foreignField": "profileId"}}},
    {"name": "Article", "idPrefix": "a_", "timestamps": False,
     "fields": {"title": "string", "authorId": "string"}},
    {"name": "Coded", "collection": "coded", "idPrefix": "c_", "timestamps": False,
     "fields": {"name": "string", "code": "string", "a": "any", "b": "any", "x": "string",
                "y": "string"},
     "indexes": [
         {"keys": {"code": 1}, "options": {"unique": True}},
         {"keys": {"b": 1, "a": -1}, "options": {"unique": 1}},
         {"keys": {"x": 1}, "options": {"unique": False}},
         {"keys": {"y": 1}},
         {"keys": {}, "options": {"unique": True}},
         "junk",
     ]},
    {"name": "Mine", "idPrefix": "m_", "write": ["creator"], "timestamps": False,
     "fields": {"name": "string", "code": "string", "postId": "string", "createdBy": "string"},
     "indexes": [{"keys": {"code": 1}, "options": {"unique": True}}]},
    {"name": "Node", "timestamps": False,
     "relations": {"children": {"model": "Node", "foreignField": "parentId"}}},
]


@pytest.fixture(scope="module")
def reg():
    return registry_of(MODELS)


def mutate(reg, model, data=ABSENT, new_ids=ABSENT, ctx=ABSENT, now=7):
    kwargs = {k: v for k, v in {"data": data, "new_ids": new_ids, "ctx": ctx}.items()
              if v is not ABSENT}
    return reg.plan_mutation(model, now=now, **kwargs)


def insert(model, collection, doc):
    return {"model": model, "command": {"kind": "insertOne", "collection": collection, "doc": doc}}


def upsert(model, collection, filter, update):
    return {"model": model, "command": {"kind": "findOneAndUpdate", "collection": collection,
                                        "filter": filter, "update": update,
                                        "options": UPSERT_OPTIONS}}


def test_signature_and_doc(reg):
    assert str(inspect.signature(reg.plan_mutation)) == \
        "(model, data=None, now=0, new_ids=None, ctx=None)"
    assert reg.plan_mutation.__doc__.splitlines()[-2:] == [
        "mutation 规划：展开为有序步骤序列 `{steps: [{model, command}]}`，",
        "父子依赖用 `{{step.<N>._id}}` 占位符表达，由 Host 依次执行并回填",
    ]


# --- order of steps and placeholders ------------------------------------------


def test_children_follow_their_parent(reg):
    data = {"title": "t", "comments": [{"text": "a"}, {"text": "b"}]}
    assert mutate(reg, "Post", data) == {"steps": [
        insert("Post", "posts", {"title": "t"}),
        insert("Comment", "Comment", {"postId": P0, "text": "a"}),
        insert("Comment", "Comment", {"postId": P0, "text": "b"}),
    ]}


def test_pre_order_across_levels_and_members(reg):
    data = {
        "title": "t",
        # Key order decides: "comments" before "cover"; each comment's
        # replies come right after it.
        "cover": {"url": "u"},
        "comments": [{"text": "a", "replies": [{"text": "r1"}, {"text": "r2"}]}, {"text": "b"}],
    }
    assert mutate(reg, "Post", data)["steps"] == [
        insert("Post", "posts", {"title": "t"}),
        insert("Comment", "Comment", {"postId": P0, "text": "a"}),
        insert("Reply", "Reply", {"commentId": P1, "text": "r1"}),
        insert("Reply", "Reply", {"commentId": P1, "text": "r2"}),
        insert("Comment", "Comment", {"postId": P0, "text": "b"}),
        upsert("Image", "Image", {"postId": P0}, {"$set": {"postId": P0, "url": "u"}}),
    ]


@pytest.mark.parametrize(
    "comments, children",
    [
        ({"text": "a"}, [{"postId": P0, "text": "a"}]),
        ([None, 5], [{"postId": P0}]),
        ("x", [{"postId": P0}]),
        ([], []),
        (None, []),
        # The parent's placeholder replaces a link the caller gave.
        ([{"postId": "other", "text": "a"}], [{"postId": P0, "text": "a"}]),
    ],
)
def test_to_many_values(reg, comments, children):
    steps = mutate(reg, "Post", {"title": "t", "comments": comments})["steps"]
    assert steps == [insert("Post", "posts", {"title": "t"})] + \
        [insert("Comment", "Comment", child) for child in children]


@pytest.mark.parametrize(
    "member, value",
    [("tags", [{"name": "n"}]), ("ghost", None), ("cover", None), ("notes", None)],
)
def test_members_without_steps(reg, member, value):
    assert mutate(reg, "Post", {"title": "t", member: value})["steps"] == \
        [insert("Post", "posts", {"title": "t"})]


SELF_AND_MUTUAL = [
    # Without a foreignField a relation links through its own name, which for
    # a self-relation is also a relation of the child.
    {"name": "Cat", "timestamps": False, "relations": {"kids": {"model": "Cat"}}},
    {"name": "Left", "timestamps": False, "relations": {"right": {"model": "Right", "foreignField": "left"}}},
    {"name": "Right", "timestamps": False, "relations": {"left": {"model": "Left", "foreignField": "right"}}},
]


@pytest.mark.parametrize(
    "model, data, expected",
    [
        ("Cat", {"kids": [{}]}, [insert("Cat", "Cat", {}), insert("Cat", "Cat", {"kids": P0})]),
        # The child's own value under the link name gives way to the placeholder.
        ("Cat", {"kids": [{"kids": [{}, {}]}, {"n": 1}]},
         [insert("Cat", "Cat", {}), insert("Cat", "Cat", {"kids": P0}),
          insert("Cat", "Cat", {"kids": P0, "n": 1})]),
        ("Left", {"right": [{"left": [{}]}]}, [insert("Left", "Left", {}), insert("Right", "Right", {"left": P0})]),
        ("Right", {"left": [{"right": [{}]}]}, [insert("Right", "Right", {}), insert("Left", "Left", {"right": P0})]),
    ],
)
def test_links_through_relation_names_are_data(model, data, expected):
    # Once an endless expansion: run where it cannot take the test run down.
    got = result_of(f"""
        import json, quillmoor
        r = quillmoor.Registry()
        for d in {SELF_AND_MUTUAL!r}:
            r.register(d)
        print(json.dumps(r.plan_mutation({model!r}, {data!r})["steps"]))
    """, seconds=30, megabytes=512)
    assert got == expected


def test_deep_nesting(reg):
    depth = 990  # close to the conversion's nesting bound
    data = {}
    for _ in range(depth - 1):
        data = {"children": data}
    steps = mutate(reg, "Node", data)["steps"]
    assert len(steps) == depth
    assert steps[0] == insert("Node", "Node", {})
    assert steps[-1] == insert("Node", "Node", {"parentId": f"{{{{step.{depth - 2}._id}}}}"})


# --- to-one children ------------------------------------------------------------


@pytest.mark.parametrize(
    "profile, new_ids, expected_update",
    [
        ({"bio": "x"}, ["u1", "p1"],
         {"$set": {"bio": "x", "userId": "{{step.0._id}}", "updatedAt": 7},
          "$setOnInsert": {"_id": "p1", "createdAt": 7}}),
        (5, ["u1", "p1"],
         {"$set": {"userId": P0, "updatedAt": 7}, "$setOnInsert": {"_id": "p1", "createdAt": 7}}),
        # A given identifier and creation time are written on insert only.
        ({"_id": "p9", "createdAt": 3, "updatedAt": 1}, ["u1"],
         {"$set": {"userId": P0, "updatedAt": 7}, "$setOnInsert": {"_id": "p9", "createdAt": 3}}),
        # A blank "_id" takes no identifier and is dropped; an empty one takes
        # one that is not used.
        ({"_id": "  "}, ["u1"],
         {"$set": {"userId": P0, "updatedAt": 7}, "$setOnInsert": {"createdAt": 7}}),
        ({"_id": ""}, ["u1", "p1"],
         {"$set": {"userId": P0, "updatedAt": 7}, "$setOnInsert": {"createdAt": 7}}),
        # Its relation members are plain fields, not expanded.
        ({"avatar": [{"url": "v"}]}, ["u1", "p1"],
         {"$set": {"avatar": [{"url": "v"}], "userId": P0, "updatedAt": 7},
          "$setOnInsert": {"_id": "p1", "createdAt": 7}}),
    ],
)
def test_to_one_child(reg, profile, new_ids, expected_update):
    assert mutate(reg, "User", {"name": "n", "profile": profile}, new_ids) == {"steps": [
        insert("User", "users", {"_id": "u1", "name": "n"}),
        upsert("Profile", "Profile", {"userId": P0}, expected_update),
    ]}


@pytest.mark.parametrize("profile", [{"_id": ""}, {}])
def test_to_one_child_takes_an_identifier(reg, profile):
    with pytest.raises(RuntimeError) as info:
        mutate(reg, "User", {"name": "n", "profile": profile}, ["u1"])
    assert info.value.args == ("Host 供给的 newId 数量不足",)


def test_identifiers_in_step_order(reg):
    data = {"name": "n", "profile": {"bio": "b"},
            "articles": [{"title": "x"}, {"_id": "a9"}, {"title": "y"}]}
    steps = mutate(reg, "User", data, [1, "1", None, "2", "3", "4", "5"])["steps"]
    assert [s["model"] for s in steps] == ["User", "Article", "Article", "Article", "Profile"]
    assert steps[0]["command"]["doc"]["_id"] == "1"
    assert steps[1]["command"]["doc"] == {"_id": "2", "authorId": P0, "title": "x"}
    assert steps[2] == upsert("Article", "Article", {"$or": [{"_id": "a9"}]},
                              {"$set": {"authorId": P0}, "$setOnInsert": {"_id": "a9"}})
    assert steps[3]["command"]["doc"] == {"_id": "3", "authorId": P0, "title": "y"}
    assert steps[4]["command"]["update"]["$setOnInsert"] == {"_id": "4", "createdAt": 7}


# --- identity conditions ---------------------------------------------------------


# data, new_ids -> the step of the Coded document (idPrefix "c_", no timestamps)
IDENTITY_CASES = [
    ({"_id": "d1", "name": "n"}, [],
     upsert("Coded", "coded", {"$or": [{"_id": "d1"}]},
            {"$set": {"name": "n"}, "$setOnInsert": {"_id": "d1"}})),
    ({"code": "x"}, ["i1"],
     upsert("Coded", "coded", {"$or": [{"code": "x"}]},
            {"$set": {"code": "x"}, "$setOnInsert": {"_id": "i1"}})),
    ({"_id": "d1", "code": "x", "a": 0, "b": False}, [],
     upsert("Coded", "coded", {"$or": [{"_id": "d1"}, {"code": "x"}, {"a": 0, "b": False}]},
            {"$set": {"a": 0, "b": False, "code": "x"}, "$setOnInsert": {"_id": "d1"}})),
    # A blank or missing key, a null member, or an index that is not unique
    # or has no keys: no identity, an insert.
    ({"code": "  "}, ["i1"], insert("Coded", "coded", {"_id": "i1", "code": "  "})),
    ({"a": 1, "b": None}, ["i1"], insert("Coded", "coded", {"_id": "i1", "a": 1, "b": None})),
    ({"a": 1}, ["i1"], insert("Coded", "coded", {"_id": "i1", "a": 1})),
    ({"x": "v", "y": "w"}, ["i1"], insert("Coded", "coded", {"_id": "i1", "x": "v", "y": "w"})),
    ({"name": "n"}, ["i1"], insert("Coded", "coded", {"_id": "i1", "name": "n"})),
    # An empty "_id" is replaced on insert; a blank one names nothing but is
    # kept, taking no identifier.
    ({"_id": "", "name": "n"}, ["i1"], insert("Coded", "coded", {"_id": "i1", "name": "n"})),
    ({"_id": "  "}, [], insert("Coded", "coded", {"_id": "  "})),
    # With a unique index: an empty "_id" takes an identifier that is not
    # used; a blank one takes none; both are dropped.
    ({"_id": "", "code": "x"}, ["i1"],
     upsert("Coded", "coded", {"$or": [{"code": "x"}]}, {"$set": {"code": "x"}})),
    ({"_id": "", "code": "x"}, [], "Host 供给的 newId 数量不足"),
    ({"_id": "  ", "code": "x"}, [],
     upsert("Coded", "coded", {"$or": [{"code": "x"}]}, {"$set": {"code": "x"}})),
    ({"_id": 0, "code": "x"}, [], "Host 供给的 newId 数量不足"),
]


@pytest.mark.parametrize("data, new_ids, expected", IDENTITY_CASES)
def test_identity(reg, data, new_ids, expected):
    if isinstance(expected, str):
        with pytest.raises(RuntimeError) as info:
            mutate(reg, "Coded", data, new_ids)
        assert info.value.args == (expected,)
    else:
        assert mutate(reg, "Coded", data, new_ids) == {"steps": [expected]}


# --- contexts: filtering, creators, refusals ---------------------------------------


USER = {"roles": ["user"], "userId": "u1"}


@pytest.mark.parametrize(
    "ctx, models",
    [(ABSENT, ["Post", "Note"]), (USER, ["Post"]), ({"roles": ["boss"]}, ["Post", "Note"]),
     ({"internal": True}, ["Post", "Note"])],
)
def test_unreadable_relation_is_dropped(reg, ctx, models):
    steps = mutate(reg, "Post", {"title": "t", "notes": [{"text": "n"}]}, ctx=ctx)["steps"]
    assert [s["model"] for s in steps] == models


def test_documents_are_filtered_to_writable_fields(reg):
    data = {"title": "t", "junk": 1, "comments": [{"text": "a", "junk": 2}]}
    assert mutate(reg, "Post", data, ctx=USER)["steps"] == [
        insert("Post", "posts", {"title": "t"}),
        insert("Comment", "Comment", {"postId": P0, "text": "a"}),
    ]


# model, data, ctx -> the filter and update of the upserted Mine document
CREATOR_CASES = [
    # The caller's user id is recorded on insert, never the document's own
    # identifier; let in only as a possible creator, the caller upserts only
    # among their own documents.
    ({"code": "c"}, {"userId": "u1"},
     {"$and": [{"$or": [{"code": "c"}]}, {"createdBy": "u1"}]},
     {"$set": {"code": "c"}, "$setOnInsert": {"_id": "i1", "createdBy": "u1"}}),
    ({"code": "c"}, {"userId": "u1", "internal": True},
     {"$or": [{"code": "c"}]},
     {"$set": {"code": "c"}, "$setOnInsert": {"_id": "i1", "createdBy": "u1"}}),
    ({"_id": "d1"}, ABSENT, {"$or": [{"_id": "d1"}]}, {"$set": {}, "$setOnInsert": {"_id": "d1"}}),
    ({"code": "c", "createdBy": "u2"}, {"roles": ["admin"], "userId": "u1"},
     {"$or": [{"code": "c"}]},
     {"$set": {"code": "c", "createdBy": "u2"}, "$setOnInsert": {"_id": "i1"}}),
]


@pytest.mark.parametrize("data, ctx, expected_filter, expected_update", CREATOR_CASES)
def test_upsert_creator(reg, data, ctx, expected_filter, expected_update):
    (step,) = mutate(reg, "Mine", data, ["i1"], ctx=ctx)["steps"]
    assert step == upsert("Mine", "Mine", expected_filter, expected_update)


def test_creator_of_inserts_and_to_one_children(reg):
    steps = mutate(reg, "Post", {"title": "t", "stamp": {"name": "n"}}, ["i1"],
                   ctx={"userId": "u1"})["steps"]
    assert steps == [
        insert("Post", "posts", {"title": "t"}),
        upsert("Mine", "Mine", {"$and": [{"postId": P0}, {"createdBy": "u1"}]},
               {"$set": {"name": "n", "postId": P0},
                "$setOnInsert": {"_id": "i1", "createdBy": "u1"}}),
    ]
    (step,) = mutate(reg, "Mine", {"name": "n"}, ["i1"], ctx={"userId": "u1"})["steps"]
    assert step == insert("Mine", "Mine", {"_id": "i1", "createdBy": "u1", "name": "n"})


# model, data, ctx, new_ids -> the message
REFUSALS = [
    ("Nowhere", {}, ABSENT, [], "Schema 未注册: Nowhere"),
    ("Post", {"comments": [{"replies": {}}], "ghost": 1}, ABSENT, [], "Schema 未注册: Nowhere"),
    ("Post", {}, {"roles": ["guest"], "internal": True}, [], "无写入权限"),
    ("Locked", {}, USER, [], "无写入权限"),
    # Refusals anywhere in the tree end the whole call.
    ("Post", {"comments": [{}], "locks": [{"x": 1}]}, USER, [], "无写入权限"),
    ("Post", {"seal": {"x": 1}}, USER, [], "无写入权限"),
    # Upserting as a possible creator needs a user id.
    ("Mine", {"code": "c"}, {"userId": ""}, ["i1"], "无写入权限"),
    ("Post", {"stamp": {}}, {}, ["i1"], "无写入权限"),
    ("Post", ABSENT, ABSENT, [], "mutation 数据必须是对象"),
    ("Post", None, ABSENT, [], "mutation 数据必须是对象"),
    ("Post", [], ABSENT, [], "mutation 数据必须是对象"),
    ("Post", [], {"roles": ["guest"]}, [], "无写入权限"),
    ("User", {"articles": [{}, {}]}, ABSENT, ["u1", "a1"], "Host 供给的 newId 数量不足"),
    ("User", {}, ABSENT, "u1", "Host 供给的 newId 数量不足"),
]


@pytest.mark.parametrize("model, data, ctx, new_ids, message", REFUSALS)
def test_refusals(reg, model, data, ctx, new_ids, message):
    with pytest.raises(RuntimeError) as info:
        mutate(reg, model, data, new_ids, ctx)
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "data, ctx, expected",
    [({"locks": [{"x": 1}], "seal": {"x": 2}}, {"roles": ["admin"]}, [
        insert("Locked", "Locked", {"postId": P0, "x": 1}),
        upsert("Locked", "Locked", {"postId": P0}, {"$set": {"postId": P0, "x": 2}}),
    ]),
     ({"drafts": [{"text": "d"}]}, ABSENT, [insert("Draft", "Draft", {"postId": P0, "text": "d"})])],
)
def test_allowed_where_a_context_refuses(reg, data, ctx, expected):
    assert mutate(reg, "Post", data, ctx=ctx)["steps"] == [insert("Post", "posts", {})] + expected


def test_child_keeps_the_link_to_its_parent_through_the_writable_filter(reg):
    # postId is no declared field of Draft, so the caller could not write it;
    # the planner's placeholder stays, while the caller's undeclared member goes.
    steps = mutate(reg, "Post", {"drafts": [{"text": "d", "junk": 1}]}, ctx={"roles": ["admin"]})["steps"]
    assert steps == [insert("Post", "posts", {}), insert("Draft", "Draft", {"postId": P0, "text": "d"})]


def test_now_argument(reg):
    with pytest.raises(TypeError) as info:
        reg.plan_mutation("Post", {}, None)
    assert info.value.__notes__ == ["while processing 'now'"]
    assert reg.plan_mutation("Profile", {}, -5, ["p1"])["steps"][0]["command"]["doc"] == \
        {"_id": "p1", "createdAt": -5, "updatedAt": -5}
