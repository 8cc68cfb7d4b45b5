"""plan_upsert: the split into "$set" and "$setOnInsert", identifiers,
timestamps, creators, options and permissions."""

import inspect

import pytest

from conftest import registry_of

ABSENT = object()  # the argument is left out of the call

MODELS = [
    {"name": "Item", "collection": "items", "idPrefix": "i_", "fields": {"name": "string"}},
    {"name": "Bare", "timestamps": False, "fields": {"name": "string"}},
    {"name": "Guarded", "timestamps": False,
     "fields": {"name": {"type": "string", "write": ["boss"]}, "title": "string"}},
    {"name": "Mine", "idPrefix": "m_", "write": ["creator"], "timestamps": False,
     "fields": {"name": "string"}},
    {"name": "MineBy", "write": ["creator", "editor"], "timestamps": False,
     "fields": {"name": "string", "createdBy": "string"}},
    {"name": "Editors", "write": ["editor"], "timestamps": False, "fields": {"name": "string"}},
]


@pytest.fixture(scope="module")
def reg():
    return registry_of(MODELS)


def upsert(reg, model, condition=ABSENT, data=ABSENT, options=ABSENT, ctx=ABSENT, now=7,
           new_id="x1"):
    kwargs = {k: v for k, v in
              {"condition": condition, "data": data, "options": options, "ctx": ctx}.items()
              if v is not ABSENT}
    return reg.plan_upsert(model, now=now, new_id=new_id, **kwargs)


def test_signature(reg):
    assert str(inspect.signature(reg.plan_upsert)) == \
        "(model, condition=None, data=None, options=None, now=0, new_id='', ctx=None)"


def test_command(reg):
    assert upsert(reg, "Item", {"code": "c1"}, {"name": "n"}) == {"command": {
        "kind": "findOneAndUpdate",
        "collection": "items",
        "filter": {"code": "c1"},
        "update": {"$set": {"name": "n", "updatedAt": 7},
                   "$setOnInsert": {"_id": "x1", "createdAt": 7}},
        "options": {"returnDocument": "after", "upsert": True},
    }}


# (model, condition, data, ctx) -> update document (now 7, new_id "x1")
SPLIT_CASES = [
    # The fresh identifier only when the document would otherwise have none.
    ("Item", {"_id": "k"}, {"name": "n"}, ABSENT,
     {"$set": {"name": "n", "updatedAt": 7}, "$setOnInsert": {"createdAt": 7}}),
    ("Item", {"_id": ""}, {}, ABSENT,
     {"$set": {"updatedAt": 7}, "$setOnInsert": {"_id": "x1", "createdAt": 7}}),
    ("Item", "k", {}, ABSENT,
     {"$set": {"updatedAt": 7}, "$setOnInsert": {"_id": "x1", "createdAt": 7}}),
    ("Item", ABSENT, ABSENT, ABSENT,
     {"$set": {"updatedAt": 7}, "$setOnInsert": {"_id": "x1", "createdAt": 7}}),
    ("Item", {"code": "c"}, {"_id": "d1"}, ABSENT,
     {"$set": {"updatedAt": 7}, "$setOnInsert": {"_id": "d1", "createdAt": 7}}),
    # A blank or falsy given identifier is dropped and not replaced.
    ("Item", {"code": "c"}, {"_id": "  "}, ABSENT,
     {"$set": {"updatedAt": 7}, "$setOnInsert": {"createdAt": 7}}),
    ("Item", {"code": "c"}, {"_id": 0}, ABSENT,
     {"$set": {"updatedAt": 7}, "$setOnInsert": {"createdAt": 7}}),
    ("Bare", {"code": "c"}, {"_id": "d1"}, ABSENT, {"$set": {}, "$setOnInsert": {"_id": "d1"}}),
    # createdAt is written on insert only, whatever its value; never in "$set".
    ("Item", {"code": "c"}, {"_id": "d1", "createdAt": 3}, ABSENT,
     {"$set": {"updatedAt": 7}, "$setOnInsert": {"_id": "d1", "createdAt": 3}}),
    ("Item", {"code": "c"}, {"_id": "d1", "createdAt": None, "updatedAt": 1}, ABSENT,
     {"$set": {"updatedAt": 7}, "$setOnInsert": {"_id": "d1", "createdAt": None}}),
    ("Bare", {"code": "c"}, {"createdAt": 3, "name": "n"}, ABSENT, {"$set": {"name": "n"}}),
    # Nothing on insert only: no "$setOnInsert" at all.
    ("Bare", {"code": "c"}, {}, ABSENT, {"$set": {}}),
    ("Bare", {"code": "c"}, [1, 2], ABSENT, {"$set": {}}),
    # Members the caller may not write are dropped; "createdBy" and the rest
    # stay in "$set" when they survive.
    ("Guarded", {"code": "c"}, {"name": "n", "title": "t"}, {"roles": ["user"]},
     {"$set": {"title": "t"}}),
    ("Guarded", {"code": "c"}, {"name": "n", "title": "t", "x": 1}, ABSENT,
     {"$set": {"name": "n", "title": "t", "x": 1}}),
    # Creators: the caller's user id, on insert only.
    ("MineBy", {"code": "c"}, {"name": "n"}, {"userId": "u1", "roles": ["editor"]},
     {"$set": {"name": "n"}, "$setOnInsert": {"createdBy": "u1"}}),
    ("MineBy", {"code": "c"}, {"createdBy": "u2"}, {"userId": "u1", "roles": ["editor"]},
     {"$set": {"createdBy": "u2"}}),
    ("MineBy", {"_id": "k"}, {"_id": "d1"}, ABSENT, {"$set": {}, "$setOnInsert": {"_id": "d1"}}),
    ("MineBy", {"code": "c"}, {}, {"roles": ["editor"]}, {"$set": {}}),
    ("Mine", {"_id": "k"}, {"name": "n"}, {"userId": "u1"},
     {"$set": {"name": "n"}, "$setOnInsert": {"createdBy": "u1"}}),
    ("Mine", {"code": "c"}, {}, {"userId": "u1"},
     {"$set": {}, "$setOnInsert": {"_id": "x1", "createdBy": "u1"}}),
]


@pytest.mark.parametrize("model, condition, data, ctx, expected", SPLIT_CASES)
def test_split(reg, model, condition, data, ctx, expected):
    assert upsert(reg, model, condition, data, ctx=ctx)["command"]["update"] == expected


def test_identifier_defaults_to_empty(reg):
    result = reg.plan_upsert("Item", {"code": "c"}, {}, None, 2)
    assert result["command"]["update"]["$setOnInsert"] == {"_id": "", "createdAt": 2}


@pytest.mark.parametrize(
    "options, returned",
    [
        (ABSENT, "after"),
        (None, "after"),
        (5, "after"),
        ({"x": 1, "upsert": False, "returnDocument": "before"}, "after"),
        ({"returnNew": False}, "before"),
        ({"returnNew": 0}, "before"),
        ({"returnNew": None}, "before"),
        ({"returnNew": "no"}, "after"),
        ({"returnNew": []}, "after"),
    ],
)
def test_options(reg, options, returned):
    command = upsert(reg, "Bare", {"code": "c"}, {}, options)["command"]
    assert command["options"] == {"returnDocument": returned, "upsert": True}


@pytest.mark.parametrize(
    "model, ctx, condition, expected",
    [
        ("Bare", ABSENT, {"code": "c"}, {"code": "c"}),
        ("Mine", {"roles": ["admin"]}, {"code": "c"}, {"code": "c"}),
        ("Mine", {"internal": 1}, None, None),
        ("MineBy", {"userId": "u1", "roles": ["editor"]}, {"code": "c"}, {"code": "c"}),
        # Let in only by the creator entry: the upsert is confined to the
        # caller's own documents.
        ("Mine", {"userId": "u1"}, {"_id": "k"}, {"$and": [{"_id": "k"}, {"createdBy": "u1"}]}),
        ("MineBy", {"userId": "u1", "roles": ["user"]}, None, {"createdBy": "u1"}),
        # Refused.
        ("Mine", {}, {"_id": "k"}, "无写入权限"),
        ("Mine", {"userId": ""}, {"_id": "k"}, "无写入权限"),
        ("Editors", {"userId": "u1", "roles": ["user"]}, {"_id": "k"}, "无写入权限"),
        ("Bare", {"roles": ["guest"]}, {"_id": "k"}, "无写入权限"),
        ("Bare", {"roles": ["guest"], "internal": True}, {"_id": "k"}, "无写入权限"),
        ("Missing", ABSENT, {"_id": "k"}, "Schema 未注册: Missing"),
    ],
)
def test_permissions(reg, model, ctx, condition, expected):
    if isinstance(expected, str):
        with pytest.raises(RuntimeError) as info:
            upsert(reg, model, condition, {"name": "n"}, ctx=ctx)
        assert info.value.args == (expected,)
    else:
        assert upsert(reg, model, condition, {"name": "n"}, ctx=ctx)["command"]["filter"] == expected


@pytest.mark.parametrize(
    "kwargs, error, param",
    [({"now": None}, TypeError, "now"), ({"new_id": None}, TypeError, "new_id"),
     ({"now": -(2**63) - 1}, OverflowError, "now")],
)
def test_scalar_arguments(reg, kwargs, error, param):
    with pytest.raises(error) as info:
        reg.plan_upsert("Bare", {"code": "c"}, **kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]
