"""Python objects to the planner's JSON values and back."""

import enum
import math
import sys

import pytest

UNSUPPORTED = "不支持的 Python 类型（需为 None/bool/int/float/str/list/tuple/dict）"


class Int(int):
    pass


class Flt(float):
    pass


class Str(str):
    pass


class Color(enum.IntEnum):
    RED = 3


class ReversedList(list):
    def __iter__(self):
        return reversed(list(super().__iter__()))


class NoItemsDict(dict):
    def items(self):
        raise AssertionError("the dict's storage is read, not its methods")

    def __iter__(self):
        raise AssertionError("the dict's storage is read, not its methods")


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (False, False),
        (1, 1),
        (0, 0),
        (-1, -1),
        (2**63 - 1, 2**63 - 1),
        (2**64 - 1, 2**64 - 1),
        (-(2**63), -(2**63)),
        (2**64, 1.8446744073709552e19),
        (-(2**64), -1.8446744073709552e19),
        (1.0, 1.0),
        (-0.0, -0.0),
        (float("inf"), None),
        (float("-inf"), None),
        (float("nan"), None),
        ("", ""),
        ("é😀\x00", "é😀\x00"),
        ([], []),
        ({}, {}),
        ((1, 2), [1, 2]),
        ({"b": 1, "a": 2}, {"a": 2, "b": 1}),
        ({1: "x", "1": "y"}, {"1": "y"}),
        ({None: 1, True: 2, (1, 2): 3}, {"None": 1, "True": 2, "(1, 2)": 3}),
        (Int(5), 5),
        (Color.RED, 3),
        (Flt(2.5), 2.5),
        (Str("s"), "s"),
        (ReversedList([1, 2, 3]), [3, 2, 1]),
        (NoItemsDict(a=1), {"a": 1}),
        ([{"x": (None, [True])}], [{"x": [None, [True]]}]),
    ],
)
def test_round_trip(echo, value, expected):
    result = echo(value)
    assert result == expected
    assert type(result) is type(expected)
    if isinstance(expected, float):
        assert math.copysign(1, result) == math.copysign(1, expected)


def test_types_come_back_exact(echo):
    result = echo({"i": True, "n": 1, "f": 1.0, "s": Str("x"), "t": (1,)})
    assert [type(v) for v in result.values()] == [float, bool, int, str, list]
    assert result["i"] is True


def test_keys_come_back_in_byte_order(echo):
    assert list(echo({"b": 1, "a": 2, "B": 3, "é": 4, "z": 5})) == ["B", "a", "b", "z", "é"]


@pytest.mark.parametrize(
    "value, error, message",
    [
        ({1, 2}, TypeError, UNSUPPORTED),
        ([1, [b"x"]], TypeError, UNSUPPORTED),
        ({"a": object()}, TypeError, UNSUPPORTED),
        (frozenset(), TypeError, UNSUPPORTED),
        (10**400, TypeError, "整数超出 serde_json 可表示范围"),
        ([-(10**400)], TypeError, "整数超出 serde_json 可表示范围"),
        ("\ud800", UnicodeEncodeError, None),
        ({"\udfff": 1}, UnicodeEncodeError, None),
    ],
)
def test_unconvertible_values(echo, registry, value, error, message):
    with pytest.raises(error) as info:
        echo(value)
    if message is not None:
        assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)
    assert registry.has("Echo")  # still usable


def test_key_str_failure_propagates(echo):
    class BadKey:
        def __str__(self):
            raise KeyError("no text")

    with pytest.raises(KeyError):
        echo({BadKey(): 1})


def test_dict_resized_by_its_own_key(echo):
    target = {}

    class Growing:
        def __str__(self):
            target["extra"] = 1
            return "k"

    target[Growing()] = 1
    target["z"] = 2
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        echo(target)


@pytest.mark.parametrize("first, last", [("a", "z"), ("z", "a")])
def test_members_removed_or_replaced_while_a_dict_converts(echo, first, last):
    # Converting one member may run Python code (a nested key's __str__) that
    # removes or replaces a member of the dict being converted: the call
    # fails, or reads one of the values that member had; nothing freed is read.
    doc = {}

    class Remover:
        def __str__(self):
            doc.pop(last, None)
            return "k"

    doc.update({first: {Remover(): 1}, last: "x" * 50})
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        echo(doc)

    doc = {}

    class Replacer:
        def __str__(self):
            doc[last] = "new"
            return "k"

    doc.update({first: {Replacer(): 1}, last: "old" * 20})
    out = echo(doc)
    assert out[first] == {"k": 1} and out[last] in ("old" * 20, "new")


def test_list_shrunk_during_conversion_stops_safely(echo):
    items = []

    class Shrinking:
        def __str__(self):
            items.clear()
            return "k"

    items.extend([{Shrinking(): 1}, "gone", "gone"])
    assert echo(items) == [{"k": 1}]


@pytest.mark.parametrize("depth", [1001, 10_000, 1_000_000])
@pytest.mark.parametrize("make", [lambda x: [x], lambda x: {"k": x}, lambda x: (x,)])
def test_deep_nesting_raises_instead_of_crashing(echo, registry, depth, make):
    value = None
    for _ in range(depth):
        value = make(value)
    with pytest.raises(RecursionError):
        echo(value)
    assert echo([[[1]]]) == [[[1]]]
    assert registry.has("Echo")


def test_nesting_up_to_the_bound_is_fine(echo):
    value = 1
    for _ in range(1000):
        value = [value]
    assert echo(value) == value


def test_no_references_leak(echo):
    payload = {"a": [1, 2.5, "x", None, True, {"b": (1,)}], "big": 2**64}
    key = "key-" + "x" * 10
    before_payload = sys.getrefcount(payload)
    before_key = sys.getrefcount(key)
    for _ in range(50):
        echo({key: payload})
    blocks = sys.getallocatedblocks()
    for _ in range(2000):
        echo({key: payload})
        with pytest.raises(TypeError):
            echo({key: {1, 2}})
    assert sys.getallocatedblocks() - blocks < 200
    assert sys.getrefcount(payload) == before_payload
    assert sys.getrefcount(key) == before_key


def test_documents_with_many_long_and_non_ascii_keys(echo):
    # More distinct keys than results usually carry, keys past the length the
    # binding reuses, and non-ASCII keys and values, repeated across documents.
    keys = [f"k{i}" for i in range(300)] + ["x" * 24, "y" * 25, "ключ", "é", "", "😀" * 7]
    docs = [{k: (f"{k}-{i}" if i % 2 else "значение " + k) for k in keys} for i in range(3)]
    docs.append({k: [k, {k: len(k)}] for k in reversed(keys)})
    result = echo({"docs": docs})["docs"]
    assert result == docs
    assert [list(d) for d in result] == [sorted(keys, key=lambda k: k.encode())] * 4


@pytest.mark.parametrize("text", ["", "a", "é", "ab", "abcdefgh", "abcdefg\x7f", "abcdefghé", "x" * 100 + "😀", "\x00z"])
def test_strings_of_every_shape_come_back_equal(echo, text):
    result = echo({text: text, "list": [text]})
    assert result == {text: text, "list": [text]}
    assert all(type(k) is str for k in result)


def test_keys_kept_across_calls_threads_and_callbacks():
    # A Registry reuses the key objects of its results from call to call:
    # alternating key sets evict each other, threads take turns, and a
    # callback converts its own documents in the middle of a call.
    import threading

    import quillmoor

    reg = quillmoor.Registry()
    reg.register({"name": "Echo", "timestamps": False})
    reg.register({"name": "M", "timestamps": False, "fields": {"n": "int"}, "computes": {"c": {"fn": True}}})
    reg.set_fn("c", lambda doc: reg.apply_write_defaults("Echo", {f"cb{doc['n']}-{i}": i for i in range(40)}))
    sets = [{f"s{s}k{i}": [s, i] for i in range(200)} for s in range(3)]
    expected_c = {n: {f"cb{n}-{i}": i for i in range(40)} for n in range(3)}
    failures = []

    def work(seed):
        try:
            for round_ in range(60):
                s = (seed + round_) % 3
                assert reg.apply_write_defaults("Echo", sets[s]) == sets[s]
                assert reg.apply_write_defaults("M", {"n": s}) == {"n": s, "c": expected_c[s]}
        except AssertionError as error:
            failures.append(error)

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_keys_that_differ_in_any_one_byte_stay_apart():
    # Keys of every length up to past the cached size, each differing from
    # its neighbours in one byte only (a NUL and a multi-byte character
    # among them), come back each as itself, from a fresh cache and a warm one.
    import quillmoor

    reg = quillmoor.Registry()
    reg.register({"name": "Echo", "timestamps": False})
    keys = {""}
    for n in range(1, 28):
        base = "".join(chr(ord("a") + i % 26) for i in range(n))
        keys.add(base)
        for at in range(n):
            for ch in ("_", "\x00", "é"):
                keys.add(base[:at] + ch + base[at + 1:])
    doc = {key: index for index, key in enumerate(sorted(keys))}
    for _ in range(2):
        back = reg.apply_write_defaults("Echo", doc)
        assert back == doc and sorted(back) == sorted(doc)


def test_a_registry_releases_its_keys():
    import gc

    import quillmoor

    def cycle():
        reg = quillmoor.Registry()
        reg.register({"name": "Echo", "timestamps": False})
        reg.apply_write_defaults("Echo", {f"key{i}": i for i in range(100)})

    for _ in range(20):
        cycle()
    gc.collect()
    blocks = sys.getallocatedblocks()
    for _ in range(300):
        cycle()
    gc.collect()
    assert sys.getallocatedblocks() - blocks < 300
