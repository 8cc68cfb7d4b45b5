#include "convert.hpp"

#include <array>
#include <exception>
#include <vector>

#include "json/helpers.hpp"

namespace quillmoor::py {

namespace {

using json::Value;

// Values handed to the planner nest at most this deep. Every core operation
// on a value (copying, comparing, writing it out) recurses once per level, so
// the bound keeps all of them far from the end of the stack.
constexpr int kMaxDepth = 1000;

[[noreturn]] void raise_too_deep() {
    PyErr_Format(PyExc_RecursionError,
                 "maximum nesting depth of %d exceeded while converting a value", kMaxDepth);
    throw PythonError{};
}

// Bounds the recursion by the interpreter's own stack limit as well, so a
// deeply nested value raises RecursionError instead of crashing.
class RecursionScope {
public:
    RecursionScope() {
        if (Py_EnterRecursiveCall(" while converting a value")) throw PythonError{};
    }
    ~RecursionScope() { Py_LeaveRecursiveCall(); }
    RecursionScope(const RecursionScope&) = delete;
    RecursionScope& operator=(const RecursionScope&) = delete;
};

[[noreturn]] void raise_type_error(const char* message) {
    PyErr_SetString(PyExc_TypeError, message);
    throw PythonError{};
}

// Borrows o.
std::string_view utf8_of(PyObject* o) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &size);
    if (data == nullptr) throw PythonError{};  // lone surrogates
    return {data, static_cast<std::size_t>(size)};
}

// Borrows o, an int or a subclass of int.
Value integer_of(PyObject* o) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) throw PythonError{};
    if (overflow == 0) return Value(v);
    if (overflow > 0) {
        const unsigned long long u = PyLong_AsUnsignedLongLong(o);
        if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return Value(u);
        PyErr_Clear();
    }
    const double d = PyLong_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PythonError{};
        PyErr_Clear();
        raise_type_error("整数超出 serde_json 可表示范围");
    }
    return Value(d);
}

// Whether a dict's own key order is kept beside byte order (a sort's keys
// are its priorities), and whether its members' dicts keep theirs.
struct KeyOrder {
    bool own = false;
    bool members = false;
};

// A dict under "$sort" is a sort; so may be any member of a parameters dict.
constexpr std::string_view kSortKey = "$sort";

Value convert(PyObject* o, int depth, KeyOrder order = {});

Value array_of_list(PyObject* list, int depth) {
    RecursionScope scope;
    json::Array items;
    items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
    // Re-read the size each round: a nested conversion may run Python code
    // (a dict key's __str__) that shrinks the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Ref item = Ref::steal(PyList_GetItemRef(list, i));
        items.push_back(convert(item.get(), depth));
    }
    return Value(std::move(items));
}

Value array_of_tuple(PyObject* tuple, int depth) {
    RecursionScope scope;
    json::Array items;
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) items.push_back(convert(PyTuple_GET_ITEM(tuple, i), depth));
    return Value(std::move(items));
}

// Subclasses of list and tuple are read through their own iteration.
Value array_of_iterable(PyObject* o, int depth) {
    RecursionScope scope;
    Ref it = Ref::steal(PyObject_GetIter(o));
    json::Array items;
    while (Ref item = Ref::steal_or_null(PyIter_Next(it.get()))) items.push_back(convert(item.get(), depth));
    if (PyErr_Occurred()) throw PythonError{};
    return Value(std::move(items));
}

// The text of a dict key: a str as it is, anything else through str().
std::string key_text(PyObject* key) {
    if (PyUnicode_Check(key)) return std::string(utf8_of(key));
    Ref text = Ref::steal(PyObject_Str(key));
    return std::string(utf8_of(text.get()));
}

// Walks the dict's own storage, whatever its class overrides. Each entry is
// held while it is converted, since Python code run meanwhile (a key's
// __str__, say) may change the dict; a change of size stops the walk.
Value object_of_dict(PyObject* dict, int depth, KeyOrder order) {
    RecursionScope scope;
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    std::vector<json::Object::Member> members;
    members.reserve(static_cast<std::size_t>(size));
    // No exception may leave the critical section's block: keep it for later.
    std::exception_ptr failure;
    Py_BEGIN_CRITICAL_SECTION(dict);
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        Ref held_key = Ref::borrow(key);
        Ref held_value = Ref::borrow(value);
        try {
            std::string text = key_text(held_key.get());
            const bool keeps = order.members || (PyDict_Check(held_value.get()) && text == kSortKey);
            const KeyOrder inner{keeps, false};
            Value converted = convert(held_value.get(), depth, inner);
            members.emplace_back(std::move(text), std::move(converted));
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        if (PyDict_GET_SIZE(dict) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            failure = std::make_exception_ptr(PythonError{});
            break;
        }
    }
    Py_END_CRITICAL_SECTION();
    if (failure) std::rethrow_exception(failure);
    if (order.own) return Value(json::Object::from_given_order(std::move(members)));
    return Value(json::Object::from_unsorted(std::move(members)));
}

Value convert(PyObject* o, int depth, KeyOrder order) {
    if (o == Py_None) return Value();
    PyTypeObject* type = Py_TYPE(o);
    // Exact types first: they are nearly every value met.
    if (type == &PyUnicode_Type) return Value(utf8_of(o));
    if (type == &PyBool_Type) return Value(o == Py_True);
    if (type == &PyLong_Type) return integer_of(o);
    if (type == &PyFloat_Type) return Value(PyFloat_AS_DOUBLE(o));
    const bool container = PyDict_Check(o) || PyList_Check(o) || PyTuple_Check(o);
    if (container && ++depth > kMaxDepth) raise_too_deep();
    if (type == &PyDict_Type) return object_of_dict(o, depth, order);
    if (type == &PyList_Type) return array_of_list(o, depth);
    if (type == &PyTuple_Type) return array_of_tuple(o, depth);
    // Subclasses, in the order the rules are tried.
    if (PyLong_Check(o)) return integer_of(o);
    if (PyFloat_Check(o)) return Value(PyFloat_AS_DOUBLE(o));
    if (PyUnicode_Check(o)) return Value(utf8_of(o));
    if (PyList_Check(o) || PyTuple_Check(o)) return array_of_iterable(o, depth);
    if (PyDict_Check(o)) return object_of_dict(o, depth, order);
    raise_type_error("不支持的 Python 类型（需为 None/bool/int/float/str/list/tuple/dict）");
}

}  // namespace

Value to_json(PyObject* o, bool members_keep_order) {
    return convert(o, 0, KeyOrder{false, members_keep_order});
}

namespace {

Ref str_of(std::string_view s) {
    return Ref::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
}

}  // namespace

Ref str_list(const std::vector<std::string>& texts) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
    for (std::size_t i = 0; i < texts.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), str_of(texts[i]).release());
    return list;
}

namespace {

// Results repeat their keys: every document of a list, every token and stage
// has the same few. One conversion keeps the str objects of short keys it has
// made in a small direct-mapped table and hands them out again, which saves
// both the decoding and the hashing of each repeat.
class KeyCache {
public:
    Ref get(std::string_view key) {
        if (key.size() > kMaxKeySize) return str_of(key);
        Slot& slot = slots_[slot_of(key)];
        if (!slot.str || slot.text != key) {
            slot.str = str_of(key);
            slot.text = key;  // points into the value being converted
        }
        return Ref::borrow(slot.str.get());
    }

private:
    static constexpr std::size_t kMaxKeySize = 24;
    static constexpr std::size_t kSlots = 64;

    static std::size_t slot_of(std::string_view key) {
        std::size_t h = 1469598103934665603ull;  // FNV-1a
        for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
        return h % kSlots;
    }

    struct Slot {
        std::string_view text;
        Ref str;
    };
    std::array<Slot, kSlots> slots_{};
};

// Everything but arrays and objects.
Ref scalar_back(const Value& value) {
    switch (value.kind()) {
        case json::Kind::Null: return Ref::borrow(Py_None);
        case json::Kind::Bool: return Ref::borrow(value.as_bool() ? Py_True : Py_False);
        case json::Kind::UInt: return Ref::steal(PyLong_FromUnsignedLongLong(value.as_uint()));
        case json::Kind::Int: return Ref::steal(PyLong_FromLongLong(value.as_int()));
        case json::Kind::Float: return Ref::steal(PyFloat_FromDouble(value.as_float()));
        case json::Kind::String: return str_of(value.as_string());
        default: Py_UNREACHABLE();
    }
}

Ref convert_back(const Value& value, KeyCache& keys, bool given_order = false) {
    switch (value.kind()) {
        case json::Kind::Array: {
            RecursionScope scope;
            const json::Array& items = value.as_array();
            Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
            for (std::size_t i = 0; i < items.size(); ++i)
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                                convert_back(items[i], keys).release());
            return list;
        }
        case json::Kind::Object: {
            RecursionScope scope;
            Ref dict = Ref::steal(PyDict_New());
            const json::Object& object = value.as_object();
            if (given_order && object.given_order() != nullptr) {
                // Drivers read a sort's priorities from the dict's key order.
                for (const json::Object::Member* member : json::members_in_given_order(object)) {
                    Ref key = keys.get(member->first);
                    Ref item = convert_back(member->second, keys);
                    if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) throw PythonError{};
                }
                return dict;
            }
            for (const auto& [k, v] : object) {
                Ref key = keys.get(k);
                Ref item = convert_back(v, keys, v.is_object() && k == kSortKey);
                if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) throw PythonError{};
            }
            return dict;
        }
        default: return scalar_back(value);
    }
}

}  // namespace

Ref from_json(const Value& value) {
    if (!value.is_array() && !value.is_object()) return scalar_back(value);
    KeyCache keys;
    return convert_back(value, keys);
}

}  // namespace quillmoor::py
