"""Access decisions: roles, rule lists, owner conditions and writable data."""

import pytest

import quillmoor
from conftest import registry_of

ABSENT = object()  # the argument is left out of the call

MODELS = [
    # No rule lists at all; timestamps on.
    {"name": "Open", "fields": {"title": "string"}},
    {"name": "Empty", "read": [], "write": [], "timestamps": False},
    {"name": "Editors", "read": ["editor", "viewer"], "write": ["editor"], "timestamps": False},
    {"name": "Mine", "read": ["creator"], "write": ["creator"], "timestamps": False},
    {"name": "Shared", "read": ["creator", "editor"], "timestamps": False},
    {"name": "Blank", "read": [""], "timestamps": False},
    {"name": "Dud", "read": ["creator", ""], "timestamps": False},
    {
        "name": "Doc",
        "read": ["reader"],
        "write": ["editor"],
        "timestamps": False,
        "fields": {
            "title": "string",
            "body": {"read": ["reader"]},
            "Zeta": {"read": ["boss"]},
            "note": {"write": ["reviewer"]},
            "guestbook": {"write": ["guest"]},
            "mine": {"read": ["creator"], "write": ["creator"]},
            "frozen": {"write": ["nobody"]},
        },
        "relations": {
            "author": {"model": "User"},
            "audit": {"model": "Log", "read": ["auditor"]},
            "owner": {"model": "User", "read": ["creator"]},
        },
    },
]


@pytest.fixture(scope="module")
def reg():
    return registry_of(MODELS)


def call(reg, method, model, ctx, *rest):
    args = [model]
    if ctx is not ABSENT or rest:
        args.append(None if ctx is ABSENT else ctx)
    args.extend(r for r in rest if r is not ABSENT)
    return getattr(reg, method)(*args)


# (model, ctx, can_read, can_write)
ACCESS_CASES = [
    # Without a context every decision allows.
    ("Editors", ABSENT, True, True),
    ("Editors", None, True, True),
    ("Editors", 5, True, True),
    ("Editors", "x", True, True),
    ("Editors", ["editor"], True, True),
    # internal is judged by truthiness.
    ("Editors", {"internal": 1}, True, True),
    ("Editors", {"internal": "yes"}, True, True),
    ("Editors", {"internal": 0}, False, False),
    ("Editors", {"internal": ""}, False, False),
    ("Editors", {}, False, False),
    # admin powers come from the roles array only.
    ("Editors", {"roles": ["admin"]}, True, True),
    ("Editors", {"roles": ["super_admin"]}, True, True),
    ("Editors", {"role": "admin"}, False, False),
    ("Editors", {"role": "super_admin"}, False, False),
    # Ordinary matching, case-sensitive.
    ("Editors", {"roles": ["viewer"]}, True, False),
    ("Editors", {"roles": ["editor"]}, True, True),
    ("Editors", {"roles": ["Editor"]}, False, False),
    ("Editors", {"role": "editor"}, True, True),
    ("Editors", {"roles": ("editor",)}, True, True),
    # Non-string roles are dropped; an empty array falls back to the single role.
    ("Editors", {"roles": [1, "editor", None]}, True, True),
    ("Editors", {"roles": [], "role": "editor"}, True, True),
    ("Editors", {"roles": [1, None], "role": "editor"}, True, True),
    ("Editors", {"roles": ["user"], "role": "editor"}, False, False),
    # Members of the wrong type count as missing.
    ("Editors", {"roles": "editor"}, False, False),
    ("Editors", {"role": ["editor"]}, False, False),
    # guest: refused writes always, reads only where a rule list lets it in.
    ("Editors", {"roles": ["guest", "editor"]}, True, False),
    ("Editors", {"roles": ["guest", "admin"]}, True, False),
    ("Editors", {"roles": ["guest"], "internal": True}, True, False),
    ("Open", {"roles": ["user"]}, True, True),
    ("Open", {"roles": ["guest"]}, False, False),
    ("Open", {"roles": ["guest"], "internal": 1}, True, False),
    ("Open", {"role": "guest"}, True, True),
    ("Empty", {"roles": ["user"]}, True, True),
    ("Empty", {"roles": ["guest"]}, False, False),
    # "creator" grants when no document is at hand, even to a guest reader.
    ("Mine", {"roles": ["guest"]}, True, False),
    ("Mine", {"roles": ["user"]}, True, True),
    ("Mine", {}, True, True),
    # An empty entry matches a caller without roles.
    ("Blank", {}, True, True),
    ("Blank", {"roles": [], "role": ""}, True, True),
    ("Blank", {"roles": [7]}, True, True),
    ("Blank", {"role": "user"}, False, True),
    ("Blank", {"roles": ["user"]}, False, True),
]


@pytest.mark.parametrize("model, ctx, readable, writable", ACCESS_CASES)
def test_can_read_and_can_write(reg, model, ctx, readable, writable):
    assert call(reg, "can_read", model, ctx) is readable
    assert call(reg, "can_write", model, ctx) is writable


DOC_ALL_FIELDS = ["Zeta", "body", "frozen", "guestbook", "mine", "note", "title"]


@pytest.mark.parametrize(
    "model, ctx, expected",
    [
        ("Doc", ABSENT, None),
        ("Doc", None, None),
        ("Doc", "x", None),
        ("Doc", {"roles": ["reader"]}, ["body", "frozen", "guestbook", "mine", "note", "title"]),
        # The model's own read list does not hide fields without a list.
        ("Doc", {"roles": ["boss"]}, ["Zeta", "frozen", "guestbook", "mine", "note", "title"]),
        ("Doc", {"roles": ["guest"]}, ["frozen", "guestbook", "mine", "note", "title"]),
        ("Doc", {"role": "admin"}, ["frozen", "guestbook", "mine", "note", "title"]),
        ("Doc", {"roles": ["admin"]}, DOC_ALL_FIELDS),
        ("Doc", {"internal": 1, "roles": ["guest"]}, DOC_ALL_FIELDS),
        ("Open", {}, ["createdAt", "title", "updatedAt"]),
        ("Empty", {}, []),
    ],
)
def test_readable_fields(reg, model, ctx, expected):
    assert call(reg, "readable_fields", model, ctx) == expected


@pytest.mark.parametrize(
    "ctx, expected",
    [
        (ABSENT, None),
        (None, None),
        ({"roles": ["editor"]}, ["Zeta", "body", "mine", "title"]),
        # A field's own list replaces the model's.
        ({"roles": ["reviewer"]}, ["mine", "note"]),
        ({"roles": ["guest"]}, ["guestbook", "mine"]),
        ({"role": "guest"}, ["guestbook", "mine"]),
        ({}, ["mine"]),
        ({"roles": ["admin"]}, DOC_ALL_FIELDS),
        # Internal passes every own list, but a guest never gets the model's.
        ({"internal": 1, "roles": ["guest"]}, ["frozen", "guestbook", "mine", "note"]),
        ({"internal": 1}, DOC_ALL_FIELDS),
    ],
)
def test_writable_fields(reg, ctx, expected):
    assert call(reg, "writable_fields", "Doc", ctx) == expected


@pytest.mark.parametrize(
    "ctx, expected",
    [
        (ABSENT, None),
        (5, None),
        ({"roles": ["user"]}, ["author", "owner"]),
        ({"roles": ["guest"]}, ["author", "owner"]),
        ({"roles": ["auditor"]}, ["audit", "author", "owner"]),
        ({"roles": ["super_admin"]}, ["audit", "author", "owner"]),
    ],
)
def test_readable_relations(reg, ctx, expected):
    assert call(reg, "readable_relations", "Doc", ctx) == expected
    assert call(reg, "readable_relations", "Open", ctx) == (None if expected is None else [])


# (model, ctx, owner condition due)
OWNER_CASES = [
    ("Mine", ABSENT, False),
    ("Mine", {"userId": "u1"}, True),
    ("Mine", {"userId": "u1", "roles": ["guest"]}, True),
    ("Mine", {"userId": "u1", "internal": 0}, True),
    ("Mine", {"userId": "u1", "internal": 1}, False),
    ("Mine", {"userId": ""}, False),
    ("Mine", {"userId": 7}, False),
    ("Mine", {"roles": ["user"]}, False),
    ("Mine", {"userId": "u1", "roles": ["admin"]}, False),
    ("Mine", {"userId": "u1", "roles": ["user", "super_admin"]}, False),
    ("Mine", {"userId": "u1", "role": "admin"}, True),
    # The "creator" entry itself never counts as a role the caller holds.
    ("Mine", {"userId": "u1", "roles": ["creator"]}, True),
    # A role the read list names reads everything.
    ("Shared", {"userId": "u1", "roles": ["editor"]}, False),
    ("Shared", {"userId": "u1", "role": "editor"}, False),
    ("Shared", {"userId": "u1", "roles": ["user"], "role": "editor"}, True),
    ("Dud", {"userId": "u1"}, False),
    ("Dud", {"userId": "u1", "role": "user"}, True),
    # Without a creator entry, or without a read list, nothing is confined.
    ("Editors", {"userId": "u1"}, False),
    ("Open", {"userId": "u1"}, False),
]


@pytest.mark.parametrize("model, ctx, due", OWNER_CASES)
def test_owner_rule(reg, model, ctx, due):
    assert call(reg, "should_inject_owner", model, ctx) is due
    condition = {"status": "open"}
    expected = {"$and": [condition, {"createdBy": "u1"}]} if due else condition
    assert call(reg, "merge_owner_condition", model, ctx, condition) == expected


OWNER = {"createdBy": "u1"}


@pytest.mark.parametrize(
    "condition, expected",
    [
        (ABSENT, OWNER),
        (None, OWNER),
        (0, OWNER),
        (False, OWNER),
        ("", OWNER),
        (0.0, OWNER),
        ({}, {"$and": [{}, OWNER]}),
        ([], {"$and": [[], OWNER]}),
        (1, {"$and": [1, OWNER]}),
        ({"a": {"$gt": 1}}, {"$and": [{"a": {"$gt": 1}}, OWNER]}),
        # An existing "$and" is wrapped, not extended.
        ({"$and": [{"a": 1}]}, {"$and": [{"$and": [{"a": 1}]}, OWNER]}),
    ],
)
def test_merge_owner_condition_shapes(reg, condition, expected):
    assert call(reg, "merge_owner_condition", "Mine", {"userId": "u1"}, condition) == expected


@pytest.mark.parametrize("condition", [ABSENT, None, 0, "", {}, {"a": 1}])
@pytest.mark.parametrize("model, ctx", [("Mine", ABSENT), ("Mine", "u1"), ("Open", {"userId": "u1"})])
def test_merge_owner_condition_unchanged(reg, model, ctx, condition):
    expected = None if condition is ABSENT else condition
    assert call(reg, "merge_owner_condition", model, ctx, condition) == expected


def test_merge_owner_condition_returns_a_copy(reg):
    condition = {"a": [1, 2]}
    out = reg.merge_owner_condition("Mine", {"userId": "u1"}, condition=condition)
    assert out == {"$and": [{"a": [1, 2]}, OWNER]}
    assert out["$and"][0] is not condition
    assert condition == {"a": [1, 2]}


DATA = {"title": 1, "title.x": 2, "title.": 3, "x.title": 4, "note": 5, "note.a.b": 6,
        "guestbook": 7, "mine": 8, "": 9, ".": 10, "secret": 11, "frozen": {"nested": 12}}


@pytest.mark.parametrize(
    "ctx, kept",
    [
        ({"roles": ["editor"]}, ["title", "title.x", "title.", "mine"]),
        ({"roles": ["reviewer"]}, ["note", "note.a.b", "mine"]),
        ({"roles": ["guest"]}, ["guestbook", "mine"]),
        ({"roles": ["admin"]}, ["title", "title.x", "title.", "note", "note.a.b", "guestbook",
                                "mine", "frozen"]),
    ],
)
def test_filter_writable_data(reg, ctx, kept):
    out = reg.filter_writable_data("Doc", ctx, DATA)
    assert out == {k: DATA[k] for k in kept}
    # Members come back in byte order of their keys.
    assert list(out) == sorted(kept, key=lambda k: k.encode())


@pytest.mark.parametrize(
    "ctx, data, expected",
    [
        (ABSENT, DATA, DATA),
        ("x", DATA, DATA),
        ({"roles": ["editor"]}, 7, 7),
        ({"roles": ["editor"]}, [{"secret": 1}], [{"secret": 1}]),
        ({"roles": ["editor"]}, "title", "title"),
        ({"roles": ["editor"]}, None, None),
        ({"roles": ["editor"]}, ABSENT, None),
        ({"roles": ["editor"]}, {}, {}),
        # Only the top level is filtered.
        ({"roles": ["editor"]}, {"title": {"secret": 1, "frozen": 2}}, {"title": {"secret": 1, "frozen": 2}}),
    ],
)
def test_filter_writable_data_passthrough(reg, ctx, data, expected):
    assert call(reg, "filter_writable_data", "Doc", ctx, data) == expected


def test_filter_writable_data_keywords(reg):
    data = {"title": 1, "frozen": 2}
    assert reg.filter_writable_data("Doc", data=data) == data
    assert reg.filter_writable_data(model="Doc", data=data, ctx={"roles": ["editor"]}) == {"title": 1}
    assert data == {"title": 1, "frozen": 2}


class D(dict):
    pass


@pytest.mark.parametrize(
    "ctx, readable",
    [
        (D(roles=["editor"]), True),
        (D(), False),
        ({"roles": ["editor"], 1: "x"}, True),
        # Keys are taken by their text: the integer key 1 is "1", not a role member.
        ({1: ["editor"]}, False),
    ],
)
def test_context_conversion(reg, ctx, readable):
    assert reg.can_read("Editors", ctx) is readable


METHODS = [
    ("can_read", "($self, model, ctx=None)"),
    ("can_write", "($self, model, ctx=None)"),
    ("readable_fields", "($self, model, ctx=None)"),
    ("writable_fields", "($self, model, ctx=None)"),
    ("readable_relations", "($self, model, ctx=None)"),
    ("should_inject_owner", "($self, model, ctx=None)"),
    ("filter_writable_data", "($self, model, ctx=None, data=None)"),
    ("merge_owner_condition", "($self, model, ctx=None, condition=None)"),
]


@pytest.mark.parametrize("name, signature", METHODS)
def test_signature_and_doc(name, signature):
    method = getattr(quillmoor.Registry, name)
    assert method.__text_signature__ == signature
    if name == "merge_owner_condition":
        assert method.__doc__ == "非 admin 用户只看自己数据时叠加 owner 条件；无上下文时原样返回"
    else:
        assert not method.__doc__


@pytest.mark.parametrize("name", [m for m, _ in METHODS])
@pytest.mark.parametrize("ctx", [ABSENT, None, {"roles": ["admin"]}])
def test_unknown_model(reg, name, ctx):
    with pytest.raises(RuntimeError) as info:
        call(reg, name, "Nope", ctx)
    assert info.value.args == ("Schema 未注册: Nope",)


@pytest.mark.parametrize("name", [m for m, _ in METHODS])
def test_model_argument(reg, name):
    with pytest.raises(TypeError) as info:
        getattr(reg, name)(None)
    assert "while processing 'model'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        getattr(reg, name)()


def test_unconvertible_context(reg):
    with pytest.raises(TypeError):
        reg.can_read("Doc", {"roles": [object()]})


class Hook:
    """A dict key whose str() runs `action` while the key is being converted."""

    def __init__(self, action):
        self.action = action

    def __str__(self):
        self.action()
        return "k"


@pytest.mark.parametrize("name", [m for m, _ in METHODS])
def test_methods_share_the_guard(name):
    r = quillmoor.Registry()
    r.register(MODELS[-1])
    seen = []
    # A shared call made while another shared call converts its arguments works.
    call(r, name, "Doc", {Hook(lambda: seen.append(r.writable_fields("Doc", {}))): 1})
    assert seen == [["mine"]]
    # An exclusive call made then is refused at once.
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        call(r, name, "Doc", {Hook(lambda: r.register({"name": "X"})): 1})
    assert not r.has("X")
    # And the method itself is refused while an exclusive call is running.
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        r.register({"name": "Y", Hook(lambda: call(r, name, "Doc", ABSENT)): 1})
    assert not r.has("Y")
    # The guard is released after every path.
    r.register({"name": "Z"})
    assert r.has("Z")
