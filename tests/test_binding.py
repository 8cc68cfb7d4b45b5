"""The module, the Registry class, argument binding and the access guard."""

import inspect

import pytest

import quillmoor


def test_module_exports_only_registry():
    assert quillmoor.__all__ == ["Registry"]
    assert isinstance(quillmoor.Registry, type)
    assert not hasattr(quillmoor, "PanicException")
    assert [n for n in dir(quillmoor) if not n.startswith("__")] == ["Registry"]


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"x": 1}), ((None,), {})])
def test_registry_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError):
        quillmoor.Registry(*args, **kwargs)


def test_new_registry_is_empty_and_independent():
    a, b = quillmoor.Registry(), quillmoor.Registry()
    a.register({"name": "User"})
    assert a.list() == ["User", "UserDeleted"]
    assert b.list() == []


@pytest.mark.parametrize(
    "method, signature, doc",
    [
        ("register", "(self, /, defn)", "注册 schema（自动派生 `<Name>Deleted` 归档表；`timestamps` 非 false 时补时间戳字段）"),
        ("has", "(self, /, name)", ""),
        ("list", "(self, /)", ""),
        ("set_fn", "(self, /, fn_ref, callback)", "注册同步计算列回调（schema 里 `fn: true` 的 `fnRef`，缺省为计算列名）"),
        ("clear_fns", "(self, /)", ""),
    ],
)
def test_signatures_and_docstrings(method, signature, doc):
    func = getattr(quillmoor.Registry, method)
    assert str(inspect.signature(func)) == signature
    assert (func.__doc__ or "") == doc  # CPython reports an empty remainder as None


def test_class_signature():
    assert str(inspect.signature(quillmoor.Registry)) == "()"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda r: r.has(), "Registry.has() missing 1 required positional argument: 'name'"),
        (lambda r: r.set_fn(), "Registry.set_fn() missing 2 required positional arguments: 'fn_ref' and 'callback'"),
        (lambda r: r.set_fn(callback=1), "Registry.set_fn() missing 1 required positional argument: 'fn_ref'"),
        (lambda r: r.has("a", "b"), "Registry.has() takes 2 positional arguments but 3 were given"),
        (lambda r: r.list(1), "Registry.list() takes 1 positional argument but 2 were given"),
        (lambda r: r.has(nme="a"), "Registry.has() got an unexpected keyword argument 'nme'"),
        (lambda r: r.list(x=1), "Registry.list() got an unexpected keyword argument 'x'"),
        (lambda r: r.has("a", name="b"), "Registry.has() got multiple values for argument 'name'"),
        (lambda r: r.register(defn={}, other=1), "Registry.register() got an unexpected keyword argument 'other'"),
    ],
)
def test_binding_errors_use_python_wording(registry, call, message):
    with pytest.raises(TypeError) as info:
        call(registry)
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


def test_keywords_bind_like_positionals(registry):
    registry.register(defn={"name": "User"})
    assert registry.has(name="User") is True
    registry.set_fn(callback=len, fn_ref="f")


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda r: r.has(1), "name"),
        (lambda r: r.has(None), "name"),
        (lambda r: r.has(b"User"), "name"),
        (lambda r: r.set_fn(None, len), "fn_ref"),
    ],
)
def test_text_parameters_reject_other_types_with_a_note(registry, call, param):
    with pytest.raises(TypeError) as info:
        call(registry)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_text_parameters_accept_str_subclasses(registry):
    class Name(str):
        pass

    registry.register({"name": "User"})
    assert registry.has(Name("User")) is True


def test_lone_surrogate_in_text_parameter(registry):
    with pytest.raises(UnicodeEncodeError) as info:
        registry.has("\ud800")
    assert info.value.__notes__ == ["while processing 'name'"]


def test_key_str_calling_has_during_register_is_refused(registry):
    class Sneaky:
        def __str__(self):
            registry.has("User")
            return "k"

    with pytest.raises(RuntimeError) as info:
        registry.register({"name": "User", "fields": {Sneaky(): "int"}})
    assert str(info.value) == "Already mutably borrowed"
    assert registry.list() == []
    registry.register({"name": "User"})
    assert registry.has("User")


def test_key_str_calling_register_during_shared_call_is_refused(registry):
    seen = []

    class Sneaky:
        def __str__(self):
            try:
                registry.register({"name": "Other"})
            except RuntimeError as e:
                seen.append(str(e))
            return "k"

    registry.register({"name": "Echo", "timestamps": False})
    assert registry.apply_write_defaults("Echo", {Sneaky(): 1}) == {"k": 1}
    assert seen == ["Already borrowed"]
    assert not registry.has("Other")


def test_set_fn_replaces_and_releases(registry):
    import sys

    first, second = object(), object()
    before = sys.getrefcount(first)
    registry.set_fn("f", first)
    assert sys.getrefcount(first) == before + 1
    registry.set_fn("f", second)
    assert sys.getrefcount(first) == before
    registry.clear_fns()
    registry.clear_fns()


def test_dropping_a_registry_releases_callbacks_and_cycles():
    import gc
    import weakref

    class Callback:
        pass

    registry = quillmoor.Registry()
    callback = Callback()
    callback.registry = registry  # a cycle through the callback table
    registry.set_fn("f", callback)
    ref = weakref.ref(callback)
    del registry, callback
    gc.collect()
    assert ref() is None
