"""How the argument binder takes each kind of parameter.

The probe module is built with the tests: its methods declare one parameter of
every kind and return what the binder made of them.
"""

import enum

import pytest

probe_module = pytest.importorskip("quillmoor_probe")

UNSUPPORTED = "不支持的 Python 类型（需为 None/bool/int/float/str/list/tuple/dict）"


@pytest.fixture
def probe():
    return probe_module.Probe()


class Index:
    def __index__(self):
        return 42


class Level(enum.IntEnum):
    HIGH = 7


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, ("g", "", 0, None, None)),
        ({"new_id": "u_1", "now": 1700000000000}, ("g", "u_1", 1700000000000, None, None)),
        ({"now": -(2**63)}, ("g", "", -(2**63), None, None)),
        ({"now": 2**63 - 1}, ("g", "", 2**63 - 1, None, None)),
        ({"now": Index()}, ("g", "", 42, None, None)),
        ({"now": Level.HIGH}, ("g", "", 7, None, None)),
        ({"now": True}, ("g", "", 1, None, None)),
        ({"probe_found": True}, ("g", "", 0, True, None)),
        ({"probe_found": False}, ("g", "", 0, False, None)),
        ({"probe_found": None}, ("g", "", 0, None, None)),
        ({"total": 3}, ("g", "", 0, None, 3.0)),
        ({"total": 2.5}, ("g", "", 0, None, 2.5)),
        ({"total": None}, ("g", "", 0, None, None)),
    ],
)
def test_scalar_parameters(probe, kwargs, expected):
    result = probe.scalars("g", **kwargs)
    assert result == expected
    assert [type(v) for v in result] == [type(v) for v in expected]


@pytest.mark.parametrize(
    "kwargs, error, param",
    [
        ({"gql": None}, TypeError, "gql"),
        ({"gql": 5}, TypeError, "gql"),
        ({"gql": "g", "new_id": None}, TypeError, "new_id"),
        ({"gql": "g", "new_id": 1}, TypeError, "new_id"),
        ({"gql": "g", "now": None}, TypeError, "now"),
        ({"gql": "g", "now": 1.0}, TypeError, "now"),
        ({"gql": "g", "now": "1"}, TypeError, "now"),
        ({"gql": "g", "now": 2**63}, OverflowError, "now"),
        ({"gql": "g", "now": -(2**63) - 1}, OverflowError, "now"),
        ({"gql": "g", "probe_found": 1}, TypeError, "probe_found"),
        ({"gql": "g", "total": "3"}, TypeError, "total"),
        ({"gql": "g", "total": 10**400}, OverflowError, "total"),
    ],
)
def test_scalar_conversion_errors_carry_the_parameter(probe, kwargs, error, param):
    with pytest.raises(error) as info:
        probe.scalars(**kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_first_bad_scalar_in_parameter_order_is_reported(probe):
    with pytest.raises(TypeError) as info:
        probe.scalars(5, now="x")
    assert info.value.__notes__ == ["while processing 'gql'"]


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        # items is required; None and non-lists give the empty list.
        ((None,), {}, {"items": [], "ctx": "<absent>", "params": {}, "data": "<absent>", "ids": []}),
        (({"a": 1},), {}, {"items": [], "ctx": "<absent>", "params": {}, "data": "<absent>", "ids": []}),
        (((1, 2),), {"ids": "x"}, {"items": [1, 2], "ctx": "<absent>", "params": {}, "data": "<absent>", "ids": []}),
        # A context that is not an object is no context at all.
        (([],), {"ctx": None}, {"items": [], "ctx": "<absent>", "params": {}, "data": "<absent>", "ids": []}),
        (([],), {"ctx": "admin"}, {"items": [], "ctx": "<absent>", "params": {}, "data": "<absent>", "ids": []}),
        (([],), {"ctx": 5}, {"items": [], "ctx": "<absent>", "params": {}, "data": "<absent>", "ids": []}),
        (([],), {"ctx": {}}, {"items": [], "ctx": {}, "params": {}, "data": "<absent>", "ids": []}),
        (([],), {"ctx": {1: "x"}}, {"items": [], "ctx": {"1": "x"}, "params": {}, "data": "<absent>", "ids": []}),
        # Parameters that are not an object are empty parameters.
        (([],), {"params": [1]}, {"items": [], "ctx": "<absent>", "params": {}, "data": "<absent>", "ids": []}),
        (([],), {"params": {"c": None}}, {"items": [], "ctx": "<absent>", "params": {"c": None}, "data": "<absent>", "ids": []}),
        # Other JSON values tell None (null) from omission.
        (([],), {"data": None}, {"items": [], "ctx": "<absent>", "params": {}, "data": None, "ids": []}),
        (([],), {"data": 0}, {"items": [], "ctx": "<absent>", "params": {}, "data": 0, "ids": []}),
    ],
)
def test_structured_parameters(probe, args, kwargs, expected):
    assert probe.structured(*args, **kwargs) == expected


def test_structured_conversion_errors_have_no_note(probe):
    with pytest.raises(TypeError) as info:
        probe.structured([], data={1, 2})
    assert str(info.value) == UNSUPPORTED
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize("callback", [len, 42, None, "text"])
def test_callbacks_are_taken_unchanged(probe, callback):
    assert probe.callback("f", callback) is callback


def test_every_parameter_binds_by_keyword(probe):
    assert probe.scalars(total=1, probe_found=False, now=3, new_id="n", gql="q") == ("q", "n", 3, False, 1.0)
    assert probe.structured(ids=[1], data=2, params={"p": 1}, ctx={"userId": "u"}, items=[3]) == {
        "items": [3], "ctx": {"userId": "u"}, "params": {"p": 1}, "data": 2, "ids": [1],
    }


def test_broken_invariant_is_a_panic_outside_exception(probe):
    with pytest.raises(BaseException) as info:
        probe.panic()
    panic_type = type(info.value)
    assert panic_type.__name__ == "PanicException"
    assert panic_type.__bases__ == (BaseException,)
    assert not isinstance(info.value, Exception)
    assert str(info.value) == "index out of step"
    # The guard was released: the instance still answers.
    assert probe.callback("f", len) is len
