"""plan_insert and plan_insert_many: filtered data, identifiers, creators,
timestamps, permission refusals and the documents handed back."""

import inspect

import pytest

from conftest import registry_of

ABSENT = object()  # the argument is left out of the call

MODELS = [
    {"name": "Plain", "timestamps": False, "fields": {"title": "string"}},
    {"name": "Stamped", "fields": {"title": "string"}},
    {"name": "Pref", "idPrefix": "u_", "timestamps": False, "fields": {"name": "string"}},
    {"name": "Owned", "idPrefix": "o_", "write": ["creator"], "timestamps": False,
     "fields": {"title": "string"}},
    {"name": "OwnedBy", "write": ["creator"], "timestamps": False,
     "fields": {"title": "string", "createdBy": "string"}},
    {"name": "ReadOwned", "read": ["creator"], "timestamps": False, "fields": {"title": "string"}},
    {"name": "Editors", "idPrefix": "e_", "write": ["editor"], "timestamps": False,
     "fields": {"_id": {"type": "string", "write": ["boss"]}, "title": "string",
                "secret": {"type": "string", "write": ["boss"]}}},
    {"name": "Computed", "timestamps": False,
     "fields": {"n": "int", "title": {"type": "string", "default": "t"}},
     "computes": {"b": {"fn": True}, "a": {"fn": True, "fnRef": "calc_a"}}},
]

EDITOR = {"roles": ["editor"]}


@pytest.fixture(scope="module")
def reg():
    return registry_of(MODELS)


def insert(reg, model, data=ABSENT, now=ABSENT, new_id=ABSENT, ctx=ABSENT):
    kwargs = {k: v for k, v in
              {"data": data, "now": now, "new_id": new_id, "ctx": ctx}.items() if v is not ABSENT}
    return reg.plan_insert(model, **kwargs)


def test_signatures(reg):
    assert str(inspect.signature(reg.plan_insert)) == \
        "(model, data=None, now=0, new_id='', ctx=None)"
    assert str(inspect.signature(reg.plan_insert_many)) == \
        "(model, docs=None, now=0, new_ids=None, ctx=None)"


# (model, data, now, new_id, ctx) -> the document of the insertOne command
INSERT_CASES = [
    # Data that is no object starts an empty document.
    ("Plain", ABSENT, ABSENT, ABSENT, ABSENT, {}),
    ("Plain", None, 7, "x", None, {}),
    ("Stamped", None, 7, ABSENT, ABSENT, {"createdAt": 7, "updatedAt": 7}),
    ("Stamped", [1, 2], 7, ABSENT, ABSENT, {"createdAt": 7, "updatedAt": 7}),
    # Timestamps: a truthy createdAt is kept, updatedAt always replaced.
    ("Stamped", {"createdAt": 0, "updatedAt": 3}, 9, ABSENT, ABSENT,
     {"createdAt": 9, "updatedAt": 9}),
    ("Stamped", {"createdAt": 5, "title": "a"}, 9, ABSENT, ABSENT,
     {"createdAt": 5, "title": "a", "updatedAt": 9}),
    ("Stamped", {}, -4, ABSENT, ABSENT, {"createdAt": -4, "updatedAt": -4}),
    ("Stamped", {}, ABSENT, ABSENT, ABSENT, {"createdAt": 0, "updatedAt": 0}),
    # Identifiers only for models with an idPrefix, taken as given.
    ("Pref", {"name": "a"}, 0, "u_42", None, {"_id": "u_42", "name": "a"}),
    ("Pref", {"_id": "x"}, 0, "u_42", None, {"_id": "x"}),
    ("Pref", {"_id": ""}, 0, "u_42", None, {"_id": "u_42"}),
    ("Pref", {"_id": 0}, 0, "u_42", None, {"_id": "u_42"}),
    ("Pref", {"_id": None}, 0, "42", None, {"_id": "42"}),
    ("Pref", {"name": "a"}, 0, ABSENT, None, {"_id": "", "name": "a"}),
    ("Plain", {"title": "a"}, 0, "u_42", None, {"title": "a"}),
    ("Plain", {"_id": "x"}, 0, "u_42", None, {"_id": "x"}),
    # With a context, members the caller may not write are dropped first; an
    # undeclared "_id" is one of them.
    ("Editors", {"_id": "mine", "title": "t", "secret": "s", "title.x": 1, "x.title": 2}, 0,
     "e_1", EDITOR, {"_id": "e_1", "title": "t", "title.x": 1}),
    ("Editors", {"secret": "s"}, 0, "e_1", {"roles": ["admin"]}, {"_id": "e_1", "secret": "s"}),
    ("Plain", {"_id": "x", "title": "t"}, 0, "z", {"roles": ["user"]}, {"title": "t"}),
    # Creator: the caller's user id when the rules name "creator".
    ("Owned", {"title": "t"}, 0, "o_1", {"userId": "u1"},
     {"_id": "o_1", "createdBy": "u1", "title": "t"}),
    ("Owned", {"title": "t", "createdBy": "u2"}, 0, "o_1", {"userId": "u1"},
     {"_id": "o_1", "createdBy": "u1", "title": "t"}),
    ("OwnedBy", {"createdBy": "u2"}, 0, ABSENT, {"userId": "u1"}, {"createdBy": "u2"}),
    ("OwnedBy", {"createdBy": ""}, 0, ABSENT, {"userId": "u1"}, {"createdBy": "u1"}),
    ("OwnedBy", {"createdBy": []}, 0, ABSENT, {"userId": "u1"}, {"createdBy": []}),
    ("OwnedBy", {}, 0, ABSENT, {"userId": ""}, {"createdBy": ""}),
    ("OwnedBy", {}, 0, ABSENT, {"userId": 5}, {}),
    ("OwnedBy", {}, 0, ABSENT, {"roles": ["admin"]}, {}),
    ("OwnedBy", {"createdBy": "u2"}, 0, ABSENT, ABSENT, {"createdBy": "u2"}),
    ("ReadOwned", {"title": "t"}, 0, ABSENT, {"userId": "u1"}, {"createdBy": "u1", "title": "t"}),
    ("Plain", {"title": "t"}, 0, ABSENT, {"userId": "u1"}, {"title": "t"}),
]


@pytest.mark.parametrize("model, data, now, new_id, ctx, expected", INSERT_CASES)
def test_insert_document(reg, model, data, now, new_id, ctx, expected):
    result = insert(reg, model, data, now, new_id, ctx)
    assert result["command"] == {"kind": "insertOne", "collection": model, "doc": expected}
    assert list(result) == ["command", "returns"]


def test_command_uses_the_collection():
    reg = registry_of([{"name": "User", "collection": "users", "timestamps": False}])
    assert reg.plan_insert("User", {})["command"]["collection"] == "users"
    assert reg.plan_insert_many("User", [{}])["command"]["collection"] == "users"


@pytest.mark.parametrize(
    "model, ctx",
    [
        ("Plain", {"roles": ["guest"]}),
        ("Plain", {"roles": ["guest"], "internal": True}),
        ("Editors", {"roles": ["guest", "editor"]}),
        ("Editors", {"roles": ["user"]}),
        ("Editors", {"role": "admin"}),
        ("Editors", {}),
    ],
)
def test_refusals(reg, model, ctx):
    for call in (lambda: reg.plan_insert(model, {"title": "t"}, 1, "e_1", ctx),
                 lambda: reg.plan_insert_many(model, [{"title": "t"}], 1, ["e_1"], ctx)):
        with pytest.raises(RuntimeError) as info:
            call()
        assert info.value.args == ("无写入权限",)


@pytest.mark.parametrize(
    "model, ctx",
    [("Editors", EDITOR), ("Editors", {"internal": 1}), ("Editors", {"roles": ["admin"]}),
     ("Owned", {"userId": "u1"}), ("Owned", {}), ("Plain", {"role": "guest"}), ("Editors", 5)],
)
def test_allowed_writers(reg, model, ctx):
    assert reg.plan_insert(model, {}, 0, "x", ctx)["command"]["kind"] == "insertOne"


def test_unregistered_model(reg):
    with pytest.raises(RuntimeError) as info:
        reg.plan_insert("Nope", {})
    assert info.value.args == ("Schema 未注册: Nope",)
    with pytest.raises(RuntimeError) as info:
        reg.plan_insert_many("Nope", [{}])
    assert info.value.args == ("Schema 未注册: Nope",)


@pytest.mark.parametrize(
    "kwargs, error, param",
    [
        ({"now": None}, TypeError, "now"),
        ({"now": "1"}, TypeError, "now"),
        ({"now": 2**63}, OverflowError, "now"),
        ({"new_id": None}, TypeError, "new_id"),
        ({"new_id": 5}, TypeError, "new_id"),
    ],
)
def test_scalar_arguments(reg, kwargs, error, param):
    with pytest.raises(error) as info:
        reg.plan_insert("Plain", {}, **kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_now_accepts_index_objects(reg):
    class Tick:
        def __index__(self):
            return 12

    assert reg.plan_insert("Stamped", {}, Tick())["command"]["doc"] == \
        {"createdAt": 12, "updatedAt": 12}


def test_data_conversion_error(reg):
    with pytest.raises(TypeError):
        reg.plan_insert("Plain", {"title": {1, 2}})


# --- returned documents: defaults and synchronous computed fields -------------


@pytest.fixture
def computed():
    reg = registry_of(MODELS)
    seen = []

    def calc_a(doc):
        seen.append(("a", doc))
        return len(doc)

    def calc_b(doc):
        seen.append(("b", doc))
        return doc.get("a")

    reg.set_fn("calc_a", calc_a)
    reg.set_fn("b", calc_b)
    return reg, seen


def test_returns_carry_defaults_and_computes(computed):
    reg, seen = computed
    result = reg.plan_insert("Computed", {"title": None, "x": 1}, 5)
    # The command holds the document as written.
    assert result["command"]["doc"] == {"title": None, "x": 1}
    assert result["returns"] == {"a": 3, "b": 3, "n": 0, "title": "t", "x": 1}
    # "a" runs first and sees the defaults; "b" sees "a".
    assert seen == [("a", {"n": 0, "title": "t", "x": 1}),
                    ("b", {"a": 3, "n": 0, "title": "t", "x": 1})]


def test_returns_of_many_in_order(computed):
    reg, seen = computed
    result = reg.plan_insert_many("Computed", [{"x": 1}, {"title": "q"}, 7])
    assert result["command"]["docs"] == [{"x": 1}, {"title": "q"}, {}]
    assert result["returns"] == [
        {"a": 3, "b": 3, "n": 0, "title": "t", "x": 1},
        {"a": 2, "b": 2, "n": 0, "title": "q"},
        {"a": 2, "b": 2, "n": 0, "title": "t"},
    ]
    assert [name for name, _ in seen] == ["a", "b", "a", "b", "a", "b"]


def test_compute_failures(reg):
    # No callback registered under the compute's fnRef.
    with pytest.raises(RuntimeError) as info:
        reg.plan_insert("Computed", {})
    assert info.value.args == ("计算列 calc_a 未注册同步实现",)

    failing = registry_of(MODELS)

    def boom(doc):
        raise ValueError("bad input")

    failing.set_fn("calc_a", boom)
    for call in (lambda: failing.plan_insert("Computed", {}),
                 lambda: failing.plan_insert_many("Computed", [{}])):
        with pytest.raises(RuntimeError) as info:
            call()
        assert info.value.args == ("ValueError: bad input",)


# --- plan_insert_many: the identifier cursor ----------------------------------


def ids_of(result):
    return [doc.get("_id") for doc in result["command"]["docs"]]


@pytest.mark.parametrize(
    "docs, new_ids, expected",
    [
        # Only documents without a truthy "_id" draw from new_ids, in order.
        ([{"name": "1"}, {"_id": "k"}, {"name": "3"}], ["a", "b"], ["a", "k", "b"]),
        ([{"_id": ""}, {"_id": 0}, {"_id": None}], ["a", "b", "c"], ["a", "b", "c"]),
        # Surplus identifiers are ignored; non-string elements are dropped.
        ([{}], ["a", "b", "c"], ["a"]),
        ([{}, {}], [1, "a", None, "b"], ["a", "b"]),
        ([{"_id": "k"}], ABSENT, ["k"]),
        ([{"_id": "k"}], 5, ["k"]),
    ],
)
def test_insert_many_identifiers(reg, docs, new_ids, expected):
    kwargs = {} if new_ids is ABSENT else {"new_ids": new_ids}
    assert ids_of(reg.plan_insert_many("Pref", docs, 3, **kwargs)) == expected


@pytest.mark.parametrize(
    "docs, new_ids",
    [
        ([{"name": "1"}, {"_id": "k"}, {"name": "3"}], ["a"]),
        ([{}], []),
        ([{}], None),
        ([{}], "ab"),
        ([{}], [1, 2]),
    ],
)
def test_insert_many_runs_out_of_identifiers(reg, docs, new_ids):
    with pytest.raises(RuntimeError) as info:
        reg.plan_insert_many("Pref", docs, 3, new_ids)
    assert info.value.args == ("Host 供给的 newId 数量不足",)


def test_insert_many_without_id_prefix_needs_no_identifiers(reg):
    result = reg.plan_insert_many("Stamped", [{"title": "a"}, {"_id": "k"}], 4)
    assert result["command"] == {
        "kind": "insertMany",
        "collection": "Stamped",
        "docs": [{"createdAt": 4, "title": "a", "updatedAt": 4},
                 {"_id": "k", "createdAt": 4, "updatedAt": 4}],
    }
    assert result["returns"] == [{"createdAt": 4, "title": "a", "updatedAt": 4},
                                 {"_id": "k", "createdAt": 4, "title": "", "updatedAt": 4}]


def test_insert_many_filtered_identifier_takes_a_fresh_one(reg):
    # An "_id" the caller may not write is dropped, and the document takes the
    # next identifier instead of being written with an empty one.
    result = reg.plan_insert_many("Editors", [{"_id": "mine", "title": "a"}, {"title": "b"}], 0,
                                  ["e_1", "e_2"], EDITOR)
    assert ids_of(result) == ["e_1", "e_2"]
    with pytest.raises(RuntimeError) as info:
        reg.plan_insert_many("Editors", [{"_id": "mine"}, {}], 0, ["e_1"], EDITOR)
    assert info.value.args == ("Host 供给的 newId 数量不足",)
    # An "_id" the caller may write (admins may write every field) keeps its
    # place and draws nothing.
    assert ids_of(reg.plan_insert_many("Editors", [{"_id": "mine"}, {}], 0, ["e_1"],
                                       {"roles": ["admin"]})) == ["mine", "e_1"]


def test_insert_many_builds_every_document_like_plan_insert(reg):
    ctx = {"userId": "u1"}
    docs = [{"title": "t", "createdBy": "u2"}, {"_id": "k"}]
    result = reg.plan_insert_many("Owned", docs, 2, ["o_1", "o_2"], ctx)
    assert result["command"]["docs"] == [
        reg.plan_insert("Owned", docs[0], 2, "o_1", ctx)["command"]["doc"],
        reg.plan_insert("Owned", docs[1], 2, "o_2", ctx)["command"]["doc"],
    ]
    # The caller's list is left untouched.
    assert docs == [{"title": "t", "createdBy": "u2"}, {"_id": "k"}]


@pytest.mark.parametrize("docs", [ABSENT, None, [], 5, {"a": 1}, "ab"])
def test_insert_many_with_nothing_to_insert(reg, docs):
    # No lookup and no permission check: an unregistered model and a guest pass.
    args = () if docs is ABSENT else (docs,)
    expected = {"command": None, "returns": []}
    assert reg.plan_insert_many("Nope", *args) == expected
    assert reg.plan_insert_many("Plain", *args, ctx={"roles": ["guest"]}) == expected
