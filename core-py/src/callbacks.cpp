#include "callbacks.hpp"

#include "convert.hpp"
#include "error.hpp"
#include "errors.hpp"

namespace quillmoor::py {

namespace {

// Appends the text of a str object. Embedded NULs are kept; lone surrogates,
// which UTF-8 cannot carry, are written as backslash escapes. Returns false,
// with an exception pending, when the text cannot be had at all.
bool append_text(std::string& out, PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) {
        out.append(data, static_cast<std::size_t>(size));
        return true;
    }
    PyErr_Clear();
    Ref bytes = Ref::steal_or_null(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
    if (!bytes) return false;
    out.append(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
    return true;
}

// Turns the pending Python exception into the planner's message
// "<type name>: <str(exception)>", kept as the error's cause. An exception
// that is not an Exception (KeyboardInterrupt, SystemExit, ...) is not the
// callback's failure but a request to stop: it stays pending and propagates
// unchanged.
[[noreturn]] void fail_with_pending_exception() {
    Ref exc = Ref::steal_or_null(PyErr_GetRaisedException());
    if (exc && !PyErr_GivenExceptionMatches(exc.get(), PyExc_Exception)) {
        PyErr_SetRaisedException(exc.release());
        throw PythonError{};
    }
    std::string message;
    if (exc) {
        Ref name = Ref::steal_or_null(PyType_GetQualName(Py_TYPE(exc.get())));
        if (!name || !append_text(message, name.get())) {
            PyErr_Clear();
            message = Py_TYPE(exc.get())->tp_name;
        }
        message += ": ";
        Ref text = Ref::steal_or_null(PyObject_Str(exc.get()));
        if (!text || !append_text(message, text.get())) {
            PyErr_Clear();
            message += "<exception str() failed>";
        }
    }
    if (!exc) throw Error(std::move(message));
    throw CallbackError(std::move(message), std::move(exc));
}

}  // namespace

void CallbackTable::set(std::string fn_ref, Ref callback) {
    // The replaced object is released only after the table is consistent,
    // since its finaliser may run arbitrary Python code.
    Ref old;
    auto [it, inserted] = fns_.try_emplace(std::move(fn_ref));
    if (!inserted) old = std::move(it->second);
    it->second = std::move(callback);
}

void CallbackTable::clear() noexcept {
    auto old = std::move(fns_);
    fns_.clear();
}

int CallbackTable::traverse(visitproc visit, void* arg) const {
    for (const auto& [name, fn] : fns_) Py_VISIT(fn.get());
    return 0;
}

json::Value CallbackTable::Host::call_sync(std::string_view fn_ref, const json::Value& value) {
    auto it = table_.fns_.find(fn_ref);
    if (it == table_.fns_.end()) fail("计算列 {} 未注册同步实现", {fn_ref});
    // Hold the callable: the callback itself may not replace it (the table
    // is locked), but keep the reference for the call regardless.
    Ref fn = Ref::borrow(it->second.get());
    try {
        KeyCache* keys = KeyScope::current();
        if (keys == nullptr) {
            if (!keys_) keys_ = std::make_unique<KeyCache>();
            keys = keys_.get();
        }
        Ref arg = from_json(value, *keys);
        Ref result = Ref::steal(PyObject_CallOneArg(fn.get(), arg.get()));
        return to_json(result.get());
    } catch (const PythonError&) {
        fail_with_pending_exception();
    }
}

json::Value CallbackTable::Host::call_async(std::string_view fn_ref, const json::Value&) {
    fail("异步计算列 {} 需由 Host 执行（见 prepare_query 返回的 fn_refs）", {fn_ref});
}

}  // namespace quillmoor::py
