"""plan_update, plan_update_many, plan_remove and plan_archive_docs: update
documents, options, the creator probe exchange, bulk permissions and archives."""

import inspect

import pytest

from conftest import registry_of

ABSENT = object()  # the argument is left out of the call

MODELS = [
    {"name": "Post", "collection": "posts", "write": ["creator"], "timestamps": False,
     "fields": {"title": "string"}},
    {"name": "Shared", "write": ["creator", "editor"], "timestamps": False,
     "fields": {"title": "string"}},
    {"name": "Editors", "write": ["editor"], "timestamps": False, "fields": {"title": "string"}},
    {"name": "Open", "timestamps": False,
     "fields": {"title": "string", "n": "int", "secret": {"type": "string", "write": ["boss"]}}},
    {"name": "Stamped", "fields": {"title": "string", "n": "int"}},
    # An archive itself: no archive model of its own.
    {"name": "Audit", "_isArchive": True, "timestamps": False},
]

USER = {"roles": ["user"]}
U1 = {"userId": "u1"}
OWNED_BY_U1 = {"$and": [{"_id": "p1"}, {"createdBy": "u1"}]}


@pytest.fixture(scope="module")
def reg():
    return registry_of(MODELS)


def test_signatures(reg):
    expected = {
        "plan_update": "(model, condition=None, data=None, options=None, now=0, ctx=None, "
                       "probe_found=None, probe_doc=None)",
        "plan_update_many": "(model, condition=None, data=None, now=0, ctx=None)",
        "plan_remove": "(model, condition=None, ctx=None, probe_found=None, probe_doc=None)",
        "plan_archive_docs": "(model, docs=None, now=0)",
    }
    for name, signature in expected.items():
        assert str(inspect.signature(getattr(reg, name))) == signature


# --- the creator probe, the same for updates and removals ---------------------


def update(reg, model, condition, ctx, found=ABSENT, doc=ABSENT):
    kwargs = {k: v for k, v in {"probe_found": found, "probe_doc": doc}.items() if v is not ABSENT}
    return reg.plan_update(model, condition, {"title": "x"}, None, 1, ctx, **kwargs)


def remove(reg, model, condition, ctx, found=ABSENT, doc=ABSENT):
    kwargs = {k: v for k, v in {"probe_found": found, "probe_doc": doc}.items() if v is not ABSENT}
    return reg.plan_remove(model, condition, ctx, **kwargs)


def write_filter(result):
    """The filter the write would run with, or the outcome when there is none."""
    if "needsProbe" in result:
        return "probe"
    command = result["command"] if "command" in result else result["deleteCommand"]
    return command["filter"]


PROBE = "probe"
REFUSED = "refused"

# (model, ctx, condition, probe_found, probe_doc) -> the write's filter, PROBE or REFUSED
PROBE_CASES = [
    # Creator-only writer: first a probe, then the outcome decides.
    ("Post", U1, {"_id": "p1"}, ABSENT, ABSENT, PROBE),
    ("Post", U1, {"_id": "p1"}, None, {"createdBy": "u1"}, PROBE),
    ("Post", U1, {}, ABSENT, ABSENT, PROBE),
    ("Post", U1, {"_id": "p1"}, True, {"_id": "p1", "createdBy": "u1"}, OWNED_BY_U1),
    ("Post", {"userId": "u1", "roles": ["user"]}, {"_id": "p1"}, True, {"createdBy": "u1"},
     OWNED_BY_U1),
    ("Post", U1, {"_id": "p1"}, True, {"createdBy": "u2"}, REFUSED),
    ("Post", U1, {"_id": "p1"}, True, {"createdBy": ["u1"]}, REFUSED),
    ("Post", U1, {"_id": "p1"}, True, None, REFUSED),
    ("Post", U1, {"_id": "p1"}, True, ABSENT, REFUSED),
    ("Post", U1, {"_id": "p1"}, False, {"createdBy": "u1"}, REFUSED),
    ("Post", {"userId": ""}, {"_id": "p1"}, True, {"createdBy": ""}, REFUSED),
    ("Post", {}, {"_id": "p1"}, True, {"createdBy": "u1"}, REFUSED),
    # Without a truthy condition there is nothing to probe.
    ("Post", U1, None, ABSENT, ABSENT, REFUSED),
    ("Post", U1, 0, ABSENT, ABSENT, REFUSED),
    ("Post", U1, "", True, {"createdBy": "u1"}, REFUSED),
    # Callers the rules let in without the creator entry write at once.
    ("Post", {"userId": "u1", "roles": ["admin"]}, {"_id": "p1"}, ABSENT, ABSENT, {"_id": "p1"}),
    ("Post", {"internal": 1}, None, ABSENT, ABSENT, None),
    ("Post", None, {"_id": "p1"}, ABSENT, ABSENT, {"_id": "p1"}),
    ("Post", "ctx", {"_id": "p1"}, ABSENT, ABSENT, {"_id": "p1"}),
    ("Shared", {"roles": ["editor"]}, {"_id": "p1"}, ABSENT, ABSENT, {"_id": "p1"}),
    ("Shared", {"userId": "u1", "roles": ["user"]}, {"_id": "p1"}, ABSENT, ABSENT, PROBE),
    ("Open", USER, {"_id": "p1"}, ABSENT, ABSENT, {"_id": "p1"}),
    ("Open", {"role": "guest"}, {"_id": "p1"}, ABSENT, ABSENT, {"_id": "p1"}),
    # No creator entry to fall back on; guests never, internal or not.
    ("Editors", {"userId": "u1", "roles": ["user"]}, {"_id": "p1"}, True, {"createdBy": "u1"},
     REFUSED),
    ("Post", {"userId": "u1", "roles": ["guest"]}, {"_id": "p1"}, True, {"createdBy": "u1"},
     REFUSED),
    ("Open", {"roles": ["guest"], "internal": True}, {"_id": "p1"}, ABSENT, ABSENT, REFUSED),
    ("Open", {"roles": ["guest", "admin"]}, {"_id": "p1"}, ABSENT, ABSENT, REFUSED),
]


@pytest.mark.parametrize(
    "plan, refusal", [(update, "无写入权限"), (remove, "无删除权限")], ids=["update", "remove"])
@pytest.mark.parametrize("model, ctx, condition, found, doc, expected", PROBE_CASES)
def test_creator_probe(reg, plan, refusal, model, ctx, condition, found, doc, expected):
    if expected == REFUSED:
        with pytest.raises(RuntimeError) as info:
            plan(reg, model, condition, ctx, found, doc)
        assert info.value.args == (refusal,)
    else:
        assert write_filter(plan(reg, model, condition, ctx, found, doc)) == expected


@pytest.mark.parametrize("plan", [update, remove], ids=["update", "remove"])
def test_probe_command(reg, plan):
    assert plan(reg, "Post", {"_id": "p1"}, U1) == {"needsProbe": {
        "kind": "findOne",
        "collection": "posts",
        "filter": {"_id": "p1"},
        "projection": {"_id": 1, "createdBy": 1},
    }}


def test_creator_write_confined_to_own_documents(reg):
    # The probe found one of the caller's documents; the write must not reach
    # other users' documents that the same condition matches.
    condition = {"status": "draft"}
    probed = {"_id": "p1", "createdBy": "u1"}
    owned = {"$and": [condition, {"createdBy": "u1"}]}
    result = reg.plan_remove("Post", condition, U1, True, probed)
    assert result["deleteCommand"]["filter"] == owned
    assert result["findCommand"]["filter"] == owned
    assert reg.plan_update("Post", condition, {"title": "x"}, None, 0, U1, True,
                           probed)["command"]["filter"] == owned


# --- update documents ---------------------------------------------------------

# (model, data, ctx) -> update document, with now = 7
UPDATE_CASES = [
    # Plain form: {"$set": fields} without "_id".
    ("Open", {"_id": 5, "title": "x"}, ABSENT, {"$set": {"title": "x"}}),
    ("Stamped", {"_id": 5, "title": "x"}, ABSENT, {"$set": {"title": "x", "updatedAt": 7}}),
    ("Stamped", {"title": "x", "updatedAt": 1, "createdAt": 2}, ABSENT,
     {"$set": {"title": "x", "updatedAt": 7, "createdAt": 2}}),
    ("Open", {"title": "x", "secret": "s", "title.a": 1, "_id": 3}, USER,
     {"$set": {"title": "x", "title.a": 1}}),
    ("Open", {"secret": "s"}, {"roles": ["boss"]}, {"$set": {"secret": "s"}}),
    # Operator form: any member starting with "$", kept as written without a context.
    ("Stamped", {"$inc": {"n": 1}}, ABSENT, {"$inc": {"n": 1}, "$set": {"updatedAt": 7}}),
    ("Stamped", {"$set": 3}, ABSENT, {"$set": {"updatedAt": 7}}),
    ("Stamped", {"$set": None, "$unset": {"n": ""}}, ABSENT,
     {"$set": {"updatedAt": 7}, "$unset": {"n": ""}}),
    ("Stamped", {"$set": {"title": "x"}}, ABSENT, {"$set": {"title": "x", "updatedAt": 7}}),
    ("Open", {"$set": 3}, USER, {"$set": 3}),
    ("Open", {"$set": None, "$inc": 2}, USER, {"$set": None, "$inc": 2}),
    ("Open", {"$unset": {"secret": ""}, "_id": 1}, ABSENT, {"$unset": {"secret": ""}, "_id": 1}),
    ("Open", {"!x": 1, "$inc": {"n": 1}}, ABSENT, {"!x": 1, "$inc": {"n": 1}}),
    ("Open", {"$set": {}}, ABSENT, {"$set": {}}),
    # With a context every operator is held to the writable fields.
    ("Open", {"$set": {"title": "x", "secret": 1}, "$inc": {"secret": 1, "n": 2}}, USER,
     {"$set": {"title": "x"}, "$inc": {"n": 2}}),
    ("Open", {"$unset": {"secret": "", "_id": ""}, "$setOnInsert": {"secret": 1}}, USER,
     {}),  # operators left empty go
    ("Open", {"$rename": {"title": "secret", "secret": "title", "n": "title.old", "x": 5}}, USER,
     {"$rename": {"n": "title.old"}}),
    ("Open", {"$inc": {"secret": 1}}, {"roles": ["boss"]}, {"$inc": {"secret": 1}}),
]


@pytest.mark.parametrize("model, data, ctx, expected", UPDATE_CASES)
def test_update_document(reg, model, data, ctx, expected):
    ctx = None if ctx is ABSENT else ctx
    one = reg.plan_update(model, {"_id": "p1"}, data, None, 7, ctx)["command"]
    assert one == {"kind": "findOneAndUpdate", "collection": model, "filter": {"_id": "p1"},
                   "update": expected, "options": {"returnDocument": "after"}}
    many = reg.plan_update_many(model, {"_id": "p1"}, data, 7, ctx)["command"]
    assert many == {"kind": "updateMany", "collection": model, "filter": {"_id": "p1"},
                    "update": expected}


@pytest.mark.parametrize(
    "model, data, ctx",
    [("Open", {"_id": 5}, None), ("Stamped", {"_id": 5}, None), ("Open", None, None),
     ("Open", ABSENT, None), ("Open", [1], None), ("Open", {"secret": "s", "_id": 1}, USER)],
)
def test_update_without_fields(reg, model, data, ctx):
    args = () if data is ABSENT else (data,)
    with pytest.raises(RuntimeError) as info:
        reg.plan_update(model, {"_id": "p1"}, *args, ctx=ctx)
    assert info.value.args == ("没有提供要更新的字段",)


@pytest.mark.parametrize(
    "model, data, expected",
    [("Open", {}, {"$set": {}}), ("Open", None, {"$set": {}}),
     ("Stamped", {"_id": 5}, {"$set": {"updatedAt": 3}})],
)
def test_update_many_may_be_empty(reg, model, data, expected):
    assert reg.plan_update_many(model, None, data, 3)["command"] == {
        "kind": "updateMany", "collection": model, "filter": None, "update": expected}


@pytest.mark.parametrize(
    "options, expected",
    [
        (ABSENT, {"returnDocument": "after"}),
        (None, {"returnDocument": "after"}),
        (5, {"returnDocument": "after"}),
        ({"returnDocument": "before", "x": 1}, {"returnDocument": "before", "x": 1}),
        ({"upsert": True}, {"returnDocument": "after", "upsert": True}),
    ],
)
def test_update_options(reg, options, expected):
    kwargs = {} if options is ABSENT else {"options": options}
    result = reg.plan_update("Open", {"_id": "p1"}, {"title": "x"}, **kwargs)
    assert result["command"]["options"] == expected


def test_condition_passes_unchanged(reg):
    for condition in (None, {"a": {"$gt": 1}}, [1], "x"):
        assert reg.plan_update("Open", condition, {"title": "x"})["command"]["filter"] == condition
        assert reg.plan_update_many("Open", condition, {})["command"]["filter"] == condition
        assert reg.plan_remove("Open", condition)["deleteCommand"]["filter"] == condition
    assert reg.plan_update("Open", data={"title": "x"})["command"]["filter"] is None


# --- plan_update_many permissions ---------------------------------------------


@pytest.mark.parametrize(
    "model, ctx, condition, expected",
    [
        ("Post", None, {"a": 1}, {"a": 1}),
        ("Post", {"roles": ["admin"]}, {"a": 1}, {"a": 1}),
        ("Post", {"internal": True}, {"a": 1}, {"a": 1}),
        ("Shared", {"roles": ["editor"], "userId": "u1"}, {"a": 1}, {"a": 1}),
        # Let in only as a possible creator: confined to the caller's documents.
        ("Post", U1, {"a": 1}, {"$and": [{"a": 1}, {"createdBy": "u1"}]}),
        ("Post", U1, {}, {"$and": [{}, {"createdBy": "u1"}]}),
        ("Post", U1, None, {"createdBy": "u1"}),
        ("Shared", {"roles": ["user"], "userId": "u1"}, None, {"createdBy": "u1"}),
        # Refused.
        ("Post", {}, {"a": 1}, REFUSED),
        ("Post", {"userId": ""}, {"a": 1}, REFUSED),
        ("Editors", {"roles": ["user"], "userId": "u1"}, {"a": 1}, REFUSED),
        ("Open", {"roles": ["guest"]}, {"a": 1}, REFUSED),
        ("Open", {"roles": ["guest"], "internal": True}, {"a": 1}, REFUSED),
    ],
)
def test_update_many_permissions(reg, model, ctx, condition, expected):
    if expected == REFUSED:
        with pytest.raises(RuntimeError) as info:
            reg.plan_update_many(model, condition, {"title": "x"}, 0, ctx)
        assert info.value.args == ("无批量写入权限",)
    else:
        result = reg.plan_update_many(model, condition, {"title": "x"}, 0, ctx)
        assert result["command"]["filter"] == expected


# --- removals and archives ----------------------------------------------------


def test_remove_with_archive(reg):
    assert reg.plan_remove("Post", {"_id": "p1"}, {"roles": ["admin"]}) == {
        "archiveCollection": "posts_deleted",
        "deleteCommand": {"kind": "deleteMany", "collection": "posts", "filter": {"_id": "p1"}},
        "findCommand": {"kind": "find", "collection": "posts", "filter": {"_id": "p1"},
                        "projection": None},
    }


def test_remove_without_archive(reg):
    assert reg.plan_remove("Audit", None) == {
        "archiveCollection": None,
        "deleteCommand": {"kind": "deleteMany", "collection": "Audit", "filter": None},
        "findCommand": None,
    }


@pytest.mark.parametrize(
    "docs, expected",
    [
        ([1, {"a": 1, "deletedAt": 0}], [{"deletedAt": 9}, {"a": 1, "deletedAt": 9}]),
        ([None, [], {"_id": "p1"}], [{"deletedAt": 9}, {"deletedAt": 9}, {"_id": "p1", "deletedAt": 9}]),
        ([], []),
        (None, []),
        (ABSENT, []),
        ({"a": 1}, []),
    ],
)
def test_archive_docs(reg, docs, expected):
    args = () if docs is ABSENT else (docs,)
    assert reg.plan_archive_docs("Post", *args, now=9) == {
        "command": {"kind": "insertMany", "collection": "posts_deleted", "docs": expected}}


def test_unregistered_models(reg):
    calls = [
        (lambda: reg.plan_update("Nope", {"_id": 1}, {"a": 1}), "Nope"),
        (lambda: reg.plan_update_many("Nope"), "Nope"),
        (lambda: reg.plan_remove("Nope", {"_id": 1}), "Nope"),
        (lambda: reg.plan_archive_docs("Nope", []), "NopeDeleted"),
        # An archive has no archive of its own.
        (lambda: reg.plan_archive_docs("Audit", [{}]), "AuditDeleted"),
        (lambda: reg.plan_archive_docs("PostDeleted", [{}]), "PostDeletedDeleted"),
    ]
    for call, name in calls:
        with pytest.raises(RuntimeError) as info:
            call()
        assert info.value.args == (f"Schema 未注册: {name}",)


# --- argument conversion ------------------------------------------------------


@pytest.mark.parametrize(
    "method, kwargs, error, param",
    [
        ("plan_update", {"now": None}, TypeError, "now"),
        ("plan_update", {"probe_found": 1}, TypeError, "probe_found"),
        ("plan_update_many", {"now": 2**63}, OverflowError, "now"),
        ("plan_remove", {"probe_found": "yes"}, TypeError, "probe_found"),
        ("plan_archive_docs", {"now": None}, TypeError, "now"),
    ],
)
def test_scalar_arguments(reg, method, kwargs, error, param):
    with pytest.raises(error) as info:
        getattr(reg, method)("Open", **kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_probe_found_none_is_like_omitting_it(reg):
    for plan in (update, remove):
        assert plan(reg, "Post", {"_id": "p1"}, U1, None, {"createdBy": "u1"}) == \
            plan(reg, "Post", {"_id": "p1"}, U1)
