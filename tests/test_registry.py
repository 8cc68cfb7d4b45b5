"""Registering schemas: validation, archives and lookups by name."""

import pytest


@pytest.mark.parametrize(
    "definitions, names",
    [
        ([{"name": "User"}], ["User", "UserDeleted"]),
        ([{"name": "SoftDeleted"}], ["SoftDeleted"]),
        ([{"name": "A", "_isArchive": 1}], ["A"]),
        ([{"name": "A", "_isArchive": 0}], ["A", "ADeleted"]),
        ([{"name": ""}], ["", "Deleted"]),
        # A name registered again keeps its first position.
        ([{"name": "A"}, {"name": "B"}, {"name": "A", "fields": {"x": "int"}}], ["A", "ADeleted", "B", "BDeleted"]),
        ([{"name": "UserDeleted"}, {"name": "User"}], ["UserDeleted", "User"]),
    ],
)
def test_registered_names(registry, definitions, names):
    for d in definitions:
        assert registry.register(d) is None
    assert registry.list() == names
    assert all(registry.has(n) for n in names)


def test_has_compares_whole_names(registry):
    registry.register({"name": "User"})
    assert [registry.has(n) for n in ["User", "user", "User ", "Use", "SoftDeletedDeleted"]] == [
        True, False, False, False, False,
    ]


@pytest.mark.parametrize(
    "defn, message",
    [
        ([], "schema 定义必须是对象"),
        (None, "schema 定义必须是对象"),
        ("User", "schema 定义必须是对象"),
        ({"name": 1}, "schema 缺少 name"),
        ({"name": None}, "schema 缺少 name"),
        ({}, "schema 缺少 name"),
    ],
)
def test_invalid_definitions_store_nothing(registry, defn, message):
    with pytest.raises(RuntimeError) as info:
        registry.register(defn)
    assert info.value.args == (message,)
    assert registry.list() == []


def test_missing_defn_is_a_binding_error(registry):
    with pytest.raises(TypeError):
        registry.register()


def test_malformed_members_take_defaults(registry):
    registry.register(
        {
            "name": "M",
            "collection": 5,
            "fields": [1, 2],
            "relations": "x",
            "computes": None,
            "idPrefix": 3,
            "read": "admin",
            "indexes": {},
            "datasource": 1,
        }
    )
    assert registry.list() == ["M", "MDeleted"]
