"""apply_write_defaults: field defaults, synchronous computed fields and the
callbacks behind them, seen from Python."""

import gc
import sys

import pytest

import quillmoor


def make_registry(fields=None, computes=None):
    reg = quillmoor.Registry()
    defn = {"name": "M", "timestamps": False}
    if fields is not None:
        defn["fields"] = fields
    if computes is not None:
        defn["computes"] = computes
    reg.register(defn)
    return reg


ADDR = {"type": "object", "fields": {"city": {"type": "string"}, "zip": "int"}}


@pytest.mark.parametrize(
    "fields, doc, expected",
    [
        ({"n": "int"}, {}, {"n": 0}),
        ({"n": "number"}, {}, {}),
        ({"f": "float"}, {}, {"f": 0}),
        ({"tags": "array"}, {"tags": None}, {"tags": []}),
        ({"addr": ADDR}, {}, {"addr": {"city": "", "zip": 0}}),
        ({"addr": ADDR}, {"addr": {"city": "X"}}, {"addr": {"city": "X", "zip": 0}}),
        (
            {"on": {"type": "boolean", "default": False}, "z": {"type": "int", "default": 0}},
            {"on": None},
            {"on": False, "z": 0},
        ),
        (
            {"b": {"type": "boolean", "default": True}, "n": {"type": "int", "default": 9},
             "s": {"type": "string", "default": "x"}},
            {"b": False, "n": 0, "s": ""},
            {"b": False, "n": 0, "s": ""},
        ),
        ({"o": {"type": "object", "default": {"k": 1}}}, {"other": [1]}, {"o": {"k": 1}, "other": [1]}),
    ],
)
def test_defaults(fields, doc, expected):
    reg = make_registry(fields)
    # repr also tells 0 from 0.0 and shows the key order.
    assert repr(reg.apply_write_defaults("M", doc)) == repr(expected)


def test_result_is_a_new_object_and_the_argument_is_untouched():
    reg = make_registry({"n": "int"})
    doc = {"a": 1}
    out = reg.apply_write_defaults("M", doc)
    assert out == {"a": 1, "n": 0}
    assert doc == {"a": 1}
    assert out is not doc


@pytest.mark.parametrize("doc", [5, None, "text", [1, {"n": None}], 1.5, True])
def test_non_object_documents_come_back_unchanged_without_callbacks(doc):
    calls = []
    reg = make_registry({"n": "int"}, {"c": {"fn": True}})
    reg.set_fn("c", lambda d: calls.append(d))
    assert reg.apply_write_defaults("M", doc) == doc
    assert calls == []


def test_re_registered_schema_is_used_at_once():
    reg = make_registry({"n": "int"}, {"a": {"fn": True}})
    reg.set_fn("a", lambda d: "first")
    assert reg.apply_write_defaults("M", {}) == {"a": "first", "n": 0}
    reg.register({"name": "M", "timestamps": False, "fields": {"n": {"type": "int", "default": 5}},
                  "computes": {"b": {"fn": True, "fnRef": "a"}}})
    assert reg.apply_write_defaults("M", {}) == {"b": "first", "n": 5}


def test_computes_run_in_name_order_on_the_document_as_it_stands():
    seen = []

    def recorder(tag, result):
        def callback(doc):
            seen.append((tag, doc))
            return result
        return callback

    reg = make_registry(
        {"n": "int", "t": {"type": "string", "default": "x"}},
        {
            "b": {"fn": True, "fnRef": "calcB"},
            "a": {"fn": True},
            "c": {"asyncFn": True},
            "z": {"fn": True, "type": "boolean"},
        },
    )
    reg.set_fn("a", recorder("a", {"deep": (1, 2.5)}))
    reg.set_fn("calcB", recorder("calcB", "B"))
    reg.set_fn("b", recorder("b-unused", "never"))
    reg.set_fn("z", recorder("z", None))
    reg.set_fn("c", recorder("c-unused", "never"))

    out = reg.apply_write_defaults("M", {"b": "old", "z": True})
    assert seen == [
        ("a", {"b": "old", "n": 0, "t": "x", "z": True}),
        ("calcB", {"a": {"deep": [1, 2.5]}, "b": "old", "n": 0, "t": "x", "z": True}),
        ("z", {"a": {"deep": [1, 2.5]}, "b": "B", "n": 0, "t": "x", "z": True}),
    ]
    # A None result replaces the value and stays None on the write side.
    assert out == {"a": {"deep": [1, 2.5]}, "b": "B", "n": 0, "t": "x", "z": None}
    assert list(out) == sorted(out)


def test_each_callback_gets_its_own_copy():
    reg = make_registry(None, {"a": {"fn": True}, "b": {"fn": True}})

    def vandal(doc):
        doc.clear()
        doc["junk"] = 1
        return 1

    seen = []
    reg.set_fn("a", vandal)
    reg.set_fn("b", lambda doc: seen.append(doc) or 2)
    assert reg.apply_write_defaults("M", {"k": 0}) == {"a": 1, "b": 2, "k": 0}
    assert seen == [{"a": 1, "k": 0}]


class Outer:
    class Inner(Exception):
        pass


class BadStr(Exception):
    def __str__(self):
        raise ValueError("no text")


class WrongStr(Exception):
    def __str__(self):
        return 5


def raiser(exc):
    def callback(doc):
        raise exc
    return callback


CALC = {"calc": {"fn": True}}
FAILURES = [
    ("raises", raiser(ValueError("bad input")), "ValueError: bad input"),
    ("qualified name", raiser(Outer.Inner("x")), "Outer.Inner: x"),
    ("nul kept", raiser(ValueError("a\x00b")), "ValueError: a\x00b"),
    ("surrogate", raiser(ValueError("x\udc80")), "ValueError: x\\udc80"),
    ("str raises", raiser(BadStr()), "BadStr: <exception str() failed>"),
    ("str not text", raiser(WrongStr()), "WrongStr: <exception str() failed>"),
    ("returns a set", lambda doc: {1, 2},
     "TypeError: 不支持的 Python 类型（需为 None/bool/int/float/str/list/tuple/dict）"),
    ("returns a nested set", lambda doc: {"k": [frozenset()]},
     "TypeError: 不支持的 Python 类型（需为 None/bool/int/float/str/list/tuple/dict）"),
    ("not callable", 42, "TypeError: 'int' object is not callable"),
    ("stored None", None, "TypeError: 'NoneType' object is not callable"),
    ("wrong arity", lambda: 1, "TypeError: <lambda>() takes 0 positional arguments but 1 was given"),
]


@pytest.mark.parametrize("callback, message", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_callback_failures(callback, message):
    reg = make_registry({"n": "int"}, CALC)
    reg.set_fn("calc", callback)
    with pytest.raises(RuntimeError) as info:
        reg.apply_write_defaults("M", {})
    assert info.type is RuntimeError
    assert info.value.args == (message,)
    # The callback's own exception is kept as the cause.
    cause = info.value.__cause__
    assert isinstance(cause, Exception)
    assert message.startswith(type(cause).__qualname__ + ": ")
    # The registry stays usable, for reading and for changing.
    assert reg.has("M")
    reg.set_fn("calc", lambda doc: "ok")
    assert reg.apply_write_defaults("M", {}) == {"calc": "ok", "n": 0}


class Stop(BaseException):
    pass


@pytest.mark.parametrize("exc", [KeyboardInterrupt("stop"), SystemExit(3), GeneratorExit(), Stop("x")],
                         ids=lambda e: type(e).__name__)
def test_callback_base_exceptions_propagate_unchanged(exc):
    reg = make_registry({"n": "int"}, CALC)
    reg.set_fn("calc", raiser(exc))
    with pytest.raises(BaseException) as info:
        reg.apply_write_defaults("M", {})
    assert info.value is exc
    reg.set_fn("calc", lambda doc: "ok")
    assert reg.apply_write_defaults("M", {}) == {"calc": "ok", "n": 0}


def test_missing_callback_names_the_fn_ref():
    reg = make_registry(None, {"total": {"fn": True, "fnRef": "calc"}, "a": {"fn": True}})
    reg.set_fn("a", lambda doc: 1)
    reg.set_fn("total", lambda doc: 2)  # stored under the compute's name, not its fnRef
    with pytest.raises(RuntimeError) as info:
        reg.apply_write_defaults("M", {})
    assert info.value.args == ("计算列 calc 未注册同步实现",)
    reg.clear_fns()
    with pytest.raises(RuntimeError, match="^计算列 a 未注册同步实现$"):
        reg.apply_write_defaults("M", {})


def test_failure_stops_later_computes():
    calls = []
    reg = make_registry(None, {"a": {"fn": True}, "b": {"fn": True}, "c": {"fn": True}})
    reg.set_fn("a", lambda doc: calls.append("a"))
    reg.set_fn("b", raiser(ValueError("bad input")))
    reg.set_fn("c", lambda doc: calls.append("c"))
    with pytest.raises(RuntimeError, match="^ValueError: bad input$"):
        reg.apply_write_defaults("M", {})
    assert calls == ["a"]


def test_callbacks_belong_to_their_registry():
    one = make_registry(None, CALC)
    two = make_registry(None, CALC)
    one.set_fn("calc", lambda doc: 1)
    with pytest.raises(RuntimeError, match="^计算列 calc 未注册同步实现$"):
        two.apply_write_defaults("M", {})
    assert one.apply_write_defaults("M", {}) == {"calc": 1}


def test_shared_methods_work_from_a_callback():
    reg = make_registry({"n": "int"}, {"outer": {"fn": True}})
    reg.register({"name": "Inner", "timestamps": False, "fields": {"s": "string"},
                  "computes": {"inner": {"fn": True}}})
    reg.set_fn("inner", lambda doc: reg.has("M") and "inner")

    def outer(doc):
        return [reg.has("M"), reg.has("Nope"), reg.apply_write_defaults("Inner", {"x": doc["n"]})]

    reg.set_fn("outer", outer)
    assert reg.apply_write_defaults("M", {}) == {
        "n": 0,
        "outer": [True, False, {"inner": "inner", "s": "", "x": 0}],
    }


def test_endless_re_entry_ends_in_a_recursion_error():
    reg = make_registry(None, CALC)
    reg.set_fn("calc", lambda doc: reg.apply_write_defaults("M", doc))
    with pytest.raises(RuntimeError) as info:
        reg.apply_write_defaults("M", {})
    # Each level reports the level below it.
    assert info.value.args[0].startswith("RuntimeError: RuntimeError: ")
    assert "RecursionError: maximum recursion depth exceeded" in info.value.args[0]
    reg.set_fn("calc", lambda doc: 1)
    assert reg.apply_write_defaults("M", {}) == {"calc": 1}


EXCLUSIVE_CALLS = {
    "set_fn": lambda reg: reg.set_fn("calc", len),
    "clear_fns": lambda reg: reg.clear_fns(),
    "register": lambda reg: reg.register({"name": "Other"}),
}


@pytest.mark.parametrize("call", list(EXCLUSIVE_CALLS.values()), ids=list(EXCLUSIVE_CALLS))
def test_changing_the_registry_from_a_callback_fails(call):
    reg = make_registry(None, CALC)
    original = lambda doc: call(reg)  # noqa: E731
    reg.set_fn("calc", original)
    with pytest.raises(RuntimeError) as info:
        reg.apply_write_defaults("M", {})
    assert info.value.args == ("RuntimeError: Already borrowed",)
    # Nothing changed, and the guard is free again.
    assert reg.list() == ["M", "MDeleted"]
    caught = []

    def catching(doc):
        try:
            call(reg)
        except RuntimeError as exc:
            caught.append(str(exc))
        return "done"

    reg.set_fn("calc", catching)
    assert reg.apply_write_defaults("M", {}) == {"calc": "done"}
    assert caught == ["Already borrowed"]
    call(reg)


def test_a_callback_may_change_another_registry():
    other = quillmoor.Registry()
    reg = make_registry(None, CALC)
    reg.set_fn("calc", lambda doc: other.register({"name": "X"}) or other.list())
    assert reg.apply_write_defaults("M", {}) == {"calc": ["X", "XDeleted"]}


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        (("Nope", {}), {}, RuntimeError, "Schema 未注册: Nope"),
        (("M",), {}, TypeError, "Registry.apply_write_defaults() missing 1 required positional argument: 'doc'"),
        ((), {"doc": {}}, TypeError, "Registry.apply_write_defaults() missing 1 required positional argument: 'model'"),
        (("M", {}, 1), {}, TypeError,
         "Registry.apply_write_defaults() takes 3 positional arguments but 4 were given"),
        (("M", {"k": {1}}), {}, TypeError, "不支持的 Python 类型（需为 None/bool/int/float/str/list/tuple/dict）"),
    ],
)
def test_argument_errors(args, kwargs, exc, message):
    reg = make_registry({"n": "int"})
    with pytest.raises(exc) as info:
        reg.apply_write_defaults(*args, **kwargs)
    assert info.type is exc
    assert str(info.value) == message


def test_model_must_be_text():
    reg = make_registry({"n": "int"})
    with pytest.raises(TypeError) as info:
        reg.apply_write_defaults(None, {})
    assert "while processing 'model'" in info.value.__notes__
    assert reg.apply_write_defaults(model="M", doc={}) == {"n": 0}


def test_signature_and_docstring():
    method = quillmoor.Registry.apply_write_defaults
    assert method.__text_signature__ == "($self, model, doc)"
    lines = method.__doc__.splitlines()
    assert lines[0] == "写路径结果回喂：对 findOneAndUpdate 返回文档补默认值 / 同步计算列"
    assert len(lines) == 2 and lines[1].strip()


def test_references_are_released():
    reg = make_registry({"n": "int"}, {"a": {"fn": True}, "b": {"fn": True}})
    kept = []
    result = ["shared", {"k": 1}]
    payload = ["bad input"]  # carried by every exception the callback raises

    def keep(doc):
        kept.append(doc)
        return result

    def fail(doc):
        raise ValueError(payload)

    doc = {"x": "text", "y": [1, 2]}
    watched = {"keep": keep, "fail": fail, "result": result, "payload": payload,
               "doc": doc, "x": doc["x"]}
    reg.set_fn("a", keep)
    reg.set_fn("b", lambda d: result)
    reg.apply_write_defaults("M", doc)
    before = {name: sys.getrefcount(obj) for name, obj in watched.items()}
    for _ in range(50):
        reg.apply_write_defaults("M", doc)
    # What the callback received is owned by the callback alone.
    assert sys.getrefcount(kept[-1]) == 2
    kept.clear()

    reg.set_fn("b", fail)
    for _ in range(50):
        with pytest.raises(RuntimeError, match=r"^ValueError: \['bad input'\]$"):
            reg.apply_write_defaults("M", doc)
    kept.clear()
    reg.set_fn("b", lambda d: result)
    after = {name: sys.getrefcount(obj) for name, obj in watched.items()}
    assert after == before


def test_memory_stays_flat():
    reg = make_registry({"n": "int", "addr": ADDR}, {"a": {"fn": True}, "b": {"fn": True}})
    reg.register({"name": "Plain", "fields": {"s": "string"}})
    doc = {"x": "text", "y": [1, 2.5, None], "addr": {"city": "X"}}
    scenarios = [
        lambda d: {"nested": [d, "s"]},
        lambda d: int("bad input"),
        lambda d: {1, 2},
        42,
        lambda d: reg.set_fn("a", None),
        lambda d: reg.apply_write_defaults("Plain", {"inner": d}),
    ]

    def run_all():
        for callback in scenarios:
            reg.set_fn("b", callback)
            reg.set_fn("a", lambda d: d.get("x"))
            try:
                reg.apply_write_defaults("M", doc)
            except RuntimeError:
                pass

    for _ in range(20):
        run_all()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(500):
        run_all()
    gc.collect()
    assert sys.getallocatedblocks() - before < 100
