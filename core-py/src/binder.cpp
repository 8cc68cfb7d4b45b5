/*
 * Turns a vectorcall to a Registry method into a call of that method's body. call_method first
 * binds the positional and keyword arguments to the method's declared parameters, collecting them
 * as borrowed objects in a raw array, and raises a TypeError worded the way Python words it when
 * they do not fit. It then takes the registry's access guard, which GuardScope releases on every
 * exit, and hands the raw array to Binder. Binder converts the scalar parameters at once, while
 * Args converts the JSON-valued ones only when they are first requested. Any exception from these
 * steps is passed to set_python_error_from_current_exception with the module's panic type.
 * MethodTable builds the PyMethodDef array whose docstrings start with a text signature.
 */
#include "binder.hpp"

#include <deque>

#include "convert.hpp"
#include "errors.hpp"
#include "registry.hpp"

namespace quillmoor::py {

namespace {

// For {"a","b","c"} the loop yields 'a', then ", 'b'", then ", and 'c'"; with exactly two names
// the separator is " and ", with no comma.
std::string quoted_list(const std::vector<const char*>& names) {
    // 'a'; 'a' and 'b'; 'a', 'b', and 'c' -- as Python words it.
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// Returns false so that bind can report an error and stop in a single return statement.
bool bind_failure(const Method& m, const std::string& what) {
    PyErr_Format(PyExc_TypeError, "Registry.%s() %s", m.name, what.c_str());
    return false;
}

// Matches the call's arguments to parameters; raw[i] borrows the argument of
// parameter i or stays null.
bool bind(const Method& m, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::array<PyObject*, kMaxParams>& raw) {
    const std::size_t n = m.params.size();
    // Positional arguments beyond n are not copied here. They are reported below, so an error
    // about keywords takes precedence over a count of too many positional arguments.
    for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(nargs); ++i) raw[i] = args[i];

    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t i = 0;
        while (i < n && !PyUnicode_EqualToUTF8(key, m.params[i].name)) ++i;
        if (i == n) {
            Ref text = Ref::steal_or_null(PyObject_Str(key));
            const char* name = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
            if (!name) return false;
            return bind_failure(m, std::string("got an unexpected keyword argument '") + name + "'");
        }
        // This catches a keyword naming a parameter already filled positionally, and also a
        // keyword repeated within the call.
        if (raw[i] != nullptr)
            return bind_failure(m, std::string("got multiple values for argument '") +
                                       m.params[i].name + "'");
        // In a vectorcall, keyword values follow the positional values, so the k-th keyword's
        // value is args[nargs + k].
        raw[i] = args[nargs + k];
    }

    // With parameters (a, b=optional), n=2 and required=1; a call passing nargs=3 gets "takes from
    // 2 to 3 positional arguments but 4 were given".
    if (static_cast<std::size_t>(nargs) > n) {
        // Python counts self among the positional arguments.
        std::size_t required = 0;
        for (const Param& p : m.params) required += p.required;
        std::string what = "takes ";
        // For n=0 this reads "takes 1 positional argument", since self is the one argument
        // counted.
        if (required == n)
            what += std::to_string(n + 1) + (n == 0 ? " positional argument" : " positional arguments");
        else
            what += "from " + std::to_string(required + 1) + " to " + std::to_string(n + 1) +
                    " positional arguments";
        what += " but " + std::to_string(nargs + 1) + " were given";
        return bind_failure(m, what);
    }

    // Two missing parameters produce "missing 2 required positional arguments: 'a' and 'b'".
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < n; ++i)
        if (m.params[i].required && raw[i] == nullptr) missing.push_back(m.params[i].name);
    if (!missing.empty())
        return bind_failure(m, "missing " + std::to_string(missing.size()) + " required positional argument" +
                                   (missing.size() == 1 ? ": " : "s: ") + quoted_list(missing));
    return true;
}

// This scope is built only after acquire has succeeded, so a failed acquire never leads to a
// release.
class GuardScope {
public:
    GuardScope(AccessGuard& guard, Access access) : guard_(guard), access_(access) {}
    ~GuardScope() { guard_.release(access_); }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

private:
    AccessGuard& guard_;
    Access access_;
};

// These kinds are converted eagerly by Binder::convert. Every other kind waits for Args::json.
bool is_scalar(ParamKind kind) {
    return kind == ParamKind::Text || kind == ParamKind::Integer || kind == ParamKind::Flag ||
           kind == ParamKind::Real || kind == ParamKind::Callback;
}

// The %T format names the actual type of the argument. Throwing PythonError leaves this TypeError
// pending for call_method.
[[noreturn]] void wrong_type(const Method& m, const Param& p, const char* expected, PyObject* o) {
    PyErr_Format(PyExc_TypeError, "Registry.%s() argument '%s' must be %s, not %T", m.name, p.name,
                 expected, o);
    throw PythonError{};
}

}  // namespace

// Binder is a friend of Args and fills its private slots: the scalar slots at once, and the
// structured slots on demand.
class Binder {
public:
    // Converts the text, integer, boolean and float parameters, in parameter
    // order; JSON-valued ones wait until the method asks for them.
    static void convert(const Method& m, const std::array<PyObject*, kMaxParams>& raw, Args& out) {
        // The method and the raw pointers are kept so that Args::json can convert later. The
        // pointers stay borrowed from the caller's argument array.
        out.method_ = &m;
        out.raw_ = raw;
        for (std::size_t i = 0; i < m.params.size(); ++i) {
            const Param& p = m.params[i];
            if (!is_scalar(p.kind)) continue;
            try {
                out.slots_[i] = scalar(m, p, raw[i]);
            } catch (const PythonError&) {
                // Before rethrowing, this names the parameter whose conversion failed.
                add_processing_note(p.name);
                throw;
            }
        }
    }

    static Args::Slot scalar(const Method& m, const Param& p, PyObject* o) {
        switch (p.kind) {
            case ParamKind::Text: {
                // Only an absent argument gets the empty view. None is not treated as absent, so
                // it fails the str check below.
                if (o == nullptr) return std::string_view();  // new_id defaults to ""
                if (!PyUnicode_Check(o)) wrong_type(m, p, "str", o);
                Py_ssize_t size = 0;
                // The view points into the str's own UTF-8 buffer and is valid while the argument
                // object lives. Lone surrogates make this return null.
                const char* data = PyUnicode_AsUTF8AndSize(o, &size);
                if (data == nullptr) throw PythonError{};
                return std::string_view(data, static_cast<std::size_t>(size));
            }
            case ParamKind::Integer: {
                if (o == nullptr) return std::int64_t{0};
                Ref index = Ref::steal(PyNumber_Index(o));
                // -1 is a valid value, so only an error that is also pending marks a failure. For
                // example, a value outside 64 bits raises OverflowError.
                const long long v = PyLong_AsLongLong(index.get());
                if (v == -1 && PyErr_Occurred()) throw PythonError{};
                return std::int64_t{v};
            }
            case ParamKind::Flag:
                // Both absent and None leave the slot empty, and flag() then returns nullopt.
                if (o == nullptr || o == Py_None) return std::monostate{};
                if (!PyBool_Check(o)) wrong_type(m, p, "bool", o);
                return o == Py_True;
            case ParamKind::Real: {
                if (o == nullptr || o == Py_None) return std::monostate{};
                // This accepts floats, ints and any object with __float__.
                const double d = PyFloat_AsDouble(o);
                if (d == -1.0 && PyErr_Occurred()) throw PythonError{};
                return d;
            }
            case ParamKind::Callback: return o;
            default: return std::monostate{};
        }
    }

    static Args::Slot structured(const Param& p, PyObject* o) {
        switch (p.kind) {
            case ParamKind::Context: {
                // A value that converts to something other than an object is treated like no
                // context: Args::json returns null for it.
                if (o == nullptr || o == Py_None) return std::monostate{};
                json::Value v = to_json(o);
                if (!v.is_object()) return std::monostate{};
                return v;
            }
            case ParamKind::Params: {
                if (o == nullptr || o == Py_None) return json::Value(json::Object{});
                // The second argument makes the dicts of its members keep their own key order.
                json::Value v = to_json(o, true);
                return v.is_object() ? std::move(v) : json::Value(json::Object{});
            }
            case ParamKind::List: {
                if (o == nullptr || o == Py_None) return json::Value(json::Array{});
                // The third argument gives each object in the list room for one more member.
                json::Value v = to_json(o, false, true);
                return v.is_array() ? std::move(v) : json::Value(json::Array{});
            }
            default:
                // An absent Json argument stays empty (json() returns null), while None converts
                // to a JSON null, so the two stay distinct.
                if (o == nullptr) return std::monostate{};
                return to_json(o);
        }
    }
};

// Each accessor returns its default when the slot holds another alternative, for example the empty
// state.
std::string_view Args::text(std::size_t i) const {
    const auto* s = std::get_if<std::string_view>(&slots_[i]);
    return s ? *s : std::string_view();
}

std::int64_t Args::integer(std::size_t i) const {
    const auto* v = std::get_if<std::int64_t>(&slots_[i]);
    return v ? *v : 0;
}

std::optional<bool> Args::flag(std::size_t i) const {
    const auto* v = std::get_if<bool>(&slots_[i]);
    return v ? std::optional<bool>(*v) : std::nullopt;
}

std::optional<double> Args::real(std::size_t i) const {
    const auto* v = std::get_if<double>(&slots_[i]);
    return v ? std::optional<double>(*v) : std::nullopt;
}

PyObject* Args::object(std::size_t i) const {
    const auto* v = std::get_if<PyObject*>(&slots_[i]);
    return v ? *v : Py_None;
}

json::Value* Args::json(std::size_t i) {
    // If conversion throws, converted_ stays false, so a later request tries again.
    if (!converted_[i]) {
        slots_[i] = Binder::structured(method_->params[i], raw_[i]);
        converted_[i] = true;
    }
    return std::get_if<json::Value>(&slots_[i]);
}

PyObject* call_method(PyObject* self_obj, const Method& m, PyObject* const* args, std::size_t nargsf,
                      PyObject* kwnames) noexcept {
    auto& self = *reinterpret_cast<RegistryObject*>(self_obj);
    // This is read before the try block so that the handler can use it.
    PyObject* panic_type = module_state_of(self_obj).panic_type;
    try {
        // The array is zero-initialised because bind treats null as "not yet filled".
        std::array<PyObject*, kMaxParams> raw{};
        if (!bind(m, args, PyVectorcall_NARGS(nargsf), kwnames, raw)) return nullptr;
        // acquire returns a conflict message, or null when the access was granted.
        if (const char* conflict = self.state.guard.acquire(m.access)) {
            PyErr_SetString(PyExc_RuntimeError, conflict);
            return nullptr;
        }
        GuardScope scope(self.state.guard, m.access);
#ifndef Py_GIL_DISABLED
        // This makes the registry's key cache the current one for the thread, so from_json calls
        // made during the body reuse it.
        KeyScope keys(self.state.keys);
#endif
        Args converted;
        Binder::convert(m, raw, converted);
        // Release hands the body's reference to Python. The Args, the key scope and then the guard
        // are destroyed afterwards, in reverse order of construction.
        return m.body(self, converted).release();
    } catch (...) {
        set_python_error_from_current_exception(panic_type);
        return nullptr;
    }
}

// With params gql, now (optional) and ctx (optional), the docstring starts "name($self, gql,
// now=0, ctx=None)\n--\n\n", the form CPython reads as a text signature.
void MethodTable::add(const Method& method, PyCFunction entry) {
    std::string doc = method.name;
    doc += "($self";
    for (const Param& p : method.params) {
        doc += ", ";
        doc += p.name;
        if (p.required) continue;
        // The defaults shown match what the Binder yields when the argument is absent.
        if (p.kind == ParamKind::Text)
            doc += "=\"\"";
        else if (p.kind == ParamKind::Integer)
            doc += "=0";
        else
            doc += "=None";
    }
    doc += ")\n--\n\n";
    doc += method.doc;
    docs_.push_back(std::move(doc));
    defs_.push_back({method.name, entry, METH_FASTCALL | METH_KEYWORDS, nullptr});
}

PyMethodDef* MethodTable::finish() {
    // The doc pointers are taken only here, after the last add, because growing docs_ can move
    // short strings' buffers. The table must outlive the returned array.
    for (std::size_t i = 0; i < defs_.size(); ++i) defs_[i].ml_doc = docs_[i].c_str();
    // The all-null entry ends the array, as PyMethodDef tables require.
    defs_.push_back({nullptr, nullptr, 0, nullptr});
    return defs_.data();
}

}  // namespace quillmoor::py
