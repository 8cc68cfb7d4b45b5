#include "convert.hpp"

#include <array>
#include <cstring>
#include <exception>
#include <tuple>
#include <utility>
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
    // ASCII text is its own UTF-8; read it in place.
    if (PyUnicode_IS_COMPACT_ASCII(o))
        return {static_cast<const char*>(PyUnicode_DATA(o)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))};
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &size);
    if (data == nullptr) throw PythonError{};  // lone surrogates
    return {data, static_cast<std::size_t>(size)};
}

// Borrows o, an int or a subclass of int.
Value integer_of(PyObject* o) {
    // Small integers (the most common by far) are stored inline.
    auto* number = reinterpret_cast<PyLongObject*>(o);
    if (PyUnstable_Long_IsCompact(number))
        return Value(static_cast<long long>(PyUnstable_Long_CompactValue(number)));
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
// are its priorities), and whether its members' dicts keep theirs; and
// whether the objects of a list keep room for one more member (the objects
// themselves: their members do not).
struct KeyOrder {
    bool own = false;
    bool members = false;
    bool room = false;
};

// A dict under "$sort" is a sort; so may be any member of a parameters dict.
constexpr std::string_view kSortKey = "$sort";

Value convert(PyObject* o, int depth, KeyOrder order = {});

// A value still to be converted: converting happens as a Value is made from
// it, so containers build their elements in place.
struct Pending {
    PyObject* object;
    int depth;
    KeyOrder order;
    operator Value() const { return convert(object, depth, order); }  // NOLINT: implicit on purpose
};

Value array_of_list(PyObject* list, int depth, bool room) {
    RecursionScope scope;
    json::Array items;
    items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
    // Re-read the size each round: a nested conversion may run Python code
    // (a dict key's __str__) that shrinks the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Ref item = Ref::steal(PyList_GetItemRef(list, i));
        items.emplace_back(Pending{item.get(), depth, {false, false, room}});
    }
    return Value(std::move(items));
}

Value array_of_tuple(PyObject* tuple, int depth, bool room) {
    RecursionScope scope;
    json::Array items;
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        items.emplace_back(Pending{PyTuple_GET_ITEM(tuple, i), depth, {false, false, room}});
    return Value(std::move(items));
}

// Subclasses of list and tuple are read through their own iteration.
Value array_of_iterable(PyObject* o, int depth, bool room) {
    RecursionScope scope;
    Ref it = Ref::steal(PyObject_GetIter(o));
    json::Array items;
    while (Ref item = Ref::steal_or_null(PyIter_Next(it.get())))
        items.emplace_back(Pending{item.get(), depth, {false, false, room}});
    if (PyErr_Occurred()) throw PythonError{};
    return Value(std::move(items));
}

// The text of a dict key: a str as it is, anything else through str(),
// which `holder` then keeps alive for as long as the text is used.
std::string_view key_text(PyObject* key, Ref& holder) {
    if (PyUnicode_Check(key)) return utf8_of(key);
    holder = Ref::steal(PyObject_Str(key));
    return utf8_of(holder.get());
}

[[noreturn]] void raise_changed_size() {
    PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
    throw PythonError{};
}

// Adds the member `text` with `value` converted. A dict under "$sort", and
// any dict when `order.members` asks, remembers its own key order.
void add_member(std::vector<json::Object::Member>& members, std::string_view text, PyObject* value,
                int depth, KeyOrder order) {
    const bool keeps = order.members || (PyDict_Check(value) && text == kSortKey);
    members.emplace_back(std::piecewise_construct, std::forward_as_tuple(text),
                         std::forward_as_tuple(Pending{value, depth, KeyOrder{keeps, false}}));
}

// A dict of at most this many members, each keyed by an ASCII str, is
// converted member by member in the byte order of its keys: its entries are
// read first, put in that order, and each value is converted straight into
// its place. Documents seldom list their fields in byte order, and sorting
// converted members afterwards would move each of them again.
constexpr std::size_t kOrderedMembers = 16;

struct Entry {
    PyObject* key;
    PyObject* value;
    std::string_view text;  // inside key
};

// Holds a reference to every entry read, for as long as the dict is being
// converted: Python code run by converting one value (a nested key's
// __str__, say) may remove the others from the dict.
class HeldEntries {
public:
    HeldEntries() = default;
    HeldEntries(const HeldEntries&) = delete;
    HeldEntries& operator=(const HeldEntries&) = delete;
    ~HeldEntries() {
        for (std::size_t i = 0; i < size; ++i) {
            Py_DECREF(entries[i].key);
            Py_DECREF(entries[i].value);
        }
    }
    void add(PyObject* key, PyObject* value, std::string_view text) noexcept {
        entries[size++] = {Py_NewRef(key), Py_NewRef(value), text};
    }

    std::array<Entry, kOrderedMembers> entries;
    std::size_t size = 0;
};

// The members of `dict` in byte order, or false (nothing converted) when it
// has more members or a key that is not an ASCII str.
bool members_in_key_order(PyObject* dict, Py_ssize_t size, int depth, KeyOrder order,
                          std::vector<json::Object::Member>& members) {
    HeldEntries held;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (held.size == kOrderedMembers || !PyUnicode_CheckExact(key) || !PyUnicode_IS_COMPACT_ASCII(key))
            return false;
        held.add(key, value, utf8_of(key));
    }
    std::array<std::uint8_t, kOrderedMembers> at;  // at[k]: the entry that goes to place k
    for (std::size_t i = 0; i < held.size; ++i) {
        std::size_t j = i;
        for (; j > 0 && json::key_less(held.entries[i].text, held.entries[at[j - 1]].text); --j)
            at[j] = at[j - 1];
        at[j] = static_cast<std::uint8_t>(i);
    }
    for (std::size_t k = 0; k < held.size; ++k) {
        const Entry& entry = held.entries[at[k]];
        add_member(members, entry.text, entry.value, depth, order);
        if (PyDict_GET_SIZE(dict) != size) raise_changed_size();
    }
    return true;
}

// The members of `dict` in its own order. Each entry is held while it is
// converted, since Python code run meanwhile (a key's __str__, say) may
// change the dict.
void members_in_dict_order(PyObject* dict, Py_ssize_t size, int depth, KeyOrder order,
                           std::vector<json::Object::Member>& members) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        Ref held_key = Ref::borrow(key);
        Ref held_value = Ref::borrow(value);
        Ref key_str;
        add_member(members, key_text(held_key.get(), key_str), held_value.get(), depth, order);
        if (PyDict_GET_SIZE(dict) != size) raise_changed_size();
    }
}

// Walks the dict's own storage, whatever its class overrides; a change of
// its size while it is converted stops the walk.
Value object_of_dict(PyObject* dict, int depth, KeyOrder order) {
    RecursionScope scope;
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    std::vector<json::Object::Member> members;
    members.reserve(static_cast<std::size_t>(size) + (order.room ? 1 : 0));
    // No exception may leave the critical section's block: keep it for later.
    std::exception_ptr failure;
    Py_BEGIN_CRITICAL_SECTION(dict);
    try {
        if (order.own || !members_in_key_order(dict, size, depth, order, members))
            members_in_dict_order(dict, size, depth, order, members);
    } catch (...) {
        failure = std::current_exception();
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
    if (type == &PyList_Type) return array_of_list(o, depth, order.room);
    if (type == &PyTuple_Type) return array_of_tuple(o, depth, order.room);
    // Subclasses, in the order the rules are tried.
    if (PyLong_Check(o)) return integer_of(o);
    if (PyFloat_Check(o)) return Value(PyFloat_AS_DOUBLE(o));
    if (PyUnicode_Check(o)) return Value(utf8_of(o));
    if (PyList_Check(o) || PyTuple_Check(o)) return array_of_iterable(o, depth, order.room);
    if (PyDict_Check(o)) return object_of_dict(o, depth, order);
    raise_type_error("不支持的 Python 类型（需为 None/bool/int/float/str/list/tuple/dict）");
}

}  // namespace

Value to_json(PyObject* o, bool members_keep_order, bool room) {
    return convert(o, 0, KeyOrder{false, members_keep_order, room});
}

namespace {

// Copies n >= 2 bytes and tells whether they were all ASCII, reading and
// writing with a few fixed-size moves (the last ones overlap the earlier).
bool copy_ascii(char* to, const char* from, std::size_t n) noexcept {
    std::uint64_t bits = 0;
    const auto move8 = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, from + at, 8);
        std::memcpy(to + at, &word, 8);
        bits |= word;
    };
    const auto move4 = [&](std::size_t at) {
        std::uint32_t word;
        std::memcpy(&word, from + at, 4);
        std::memcpy(to + at, &word, 4);
        bits |= word;
    };
    if (n >= 8) {
        for (std::size_t at = 0; at + 8 <= n; at += 8) move8(at);
        if (n % 8 != 0) move8(n - 8);
    } else if (n >= 4) {
        move4(0);
        move4(n - 4);
    } else {
        for (std::size_t at = 0; at < n; ++at) {
            to[at] = from[at];
            bits |= static_cast<unsigned char>(from[at]);
        }
    }
    return (bits & 0x8080808080808080ull) == 0;
}

Ref str_of(std::string_view s) {
    // ASCII text is copied as it is: no decoding, no error handling. The
    // shortest texts go through the decoder, which hands out the
    // interpreter's shared single-character and empty strings.
    if (s.size() > 1) {
        Ref str = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127));
        if (copy_ascii(static_cast<char*>(PyUnicode_DATA(str.get())), s.data(), s.size())) return str;
    }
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

std::uint64_t load8(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

std::uint64_t load4(const char* p) noexcept {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

}  // namespace

// Every byte of the key lands in a word, read with a few fixed-size loads
// (the longer ones overlap); with the size, the words tell keys apart.
inline KeyCache::Words KeyCache::words_of(std::string_view key) noexcept {
    const char* p = key.data();
    const std::size_t n = key.size();
    Words w{};
    if (n > 16) {
        w.word[0] = load8(p);
        w.word[1] = load8(p + 8);
        w.word[2] = load8(p + n - 8);
    } else if (n > 8) {
        w.word[0] = load8(p);
        w.word[1] = load8(p + n - 8);
    } else if (n >= 4) {
        w.word[0] = load4(p) | (load4(p + n - 4) << 32);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            w.word[0] |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    w.size = n;
    return w;
}

KeyCache::~KeyCache() {
    for (std::size_t i = 0; i < kSlots; ++i)
        if (used(i)) Py_DECREF(slots_[i].str);
}

Ref KeyCache::get(std::string_view key) {
    if (key.size() > kMaxKeySize) return str_of(key);
    const Words w = words_of(key);
    const std::uint64_t mixed = (w.word[0] * 0x9e3779b97f4a7c15ull) ^
                                (w.word[1] * 0xff51afd7ed558ccdull) ^
                                (w.word[2] * 0xc4ceb9fe1a85ec53ull) ^ w.size;
    const std::size_t home = static_cast<std::size_t>((mixed * 0x9e3779b97f4a7c15ull) >> 57);
    static_assert(kSlots == 128, "the home slot takes the top seven bits of the mixed words");
    // A key looks in a few neighbouring slots, so two keys of one document
    // that hash alike do not keep replacing each other.
    std::size_t at = home;
    bool found_free = false;
    for (std::size_t probe = 0; probe < kProbes; ++probe) {
        const std::size_t i = (home + probe) % kSlots;
        if (!used(i)) {
            at = i;
            found_free = true;
            break;
        }
        const Slot& slot = slots_[i];
        if (slot.key == w) return Ref::borrow(slot.str);
    }
    // Otherwise the key takes its home slot from the key held there.
    Ref str = str_of(key);
    Slot& slot = slots_[at];
    if (found_free)
        used_[at / 64] |= std::uint64_t{1} << (at % 64);
    else
        Py_DECREF(slot.str);  // dicts built with it hold their own references
    slot.str = Py_NewRef(str.get());
    slot.key = w;
    return str;
}

namespace {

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
            constexpr std::size_t kAhead = 8;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i + kAhead < items.size()) json::prefetch_nested(items[i + kAhead]);
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                                convert_back(items[i], keys).release());
            }
            return list;
        }
        case json::Kind::Object: {
            RecursionScope scope;
            const json::Object& object = value.as_object();
            Ref dict = Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(object.size())));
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

Ref from_json(const Value& value, KeyCache& keys) {
    if (!value.is_array() && !value.is_object()) return scalar_back(value);
    return convert_back(value, keys);
}

namespace {

thread_local KeyCache* current_keys = nullptr;

}  // namespace

KeyScope::KeyScope(KeyCache& keys) noexcept : previous_(std::exchange(current_keys, &keys)) {}

KeyScope::~KeyScope() { current_keys = previous_; }

KeyCache* KeyScope::current() noexcept { return current_keys; }

Ref from_json(const Value& value) {
    if (!value.is_array() && !value.is_object()) return scalar_back(value);
    if (current_keys != nullptr) return convert_back(value, *current_keys);
    KeyCache keys;
    return convert_back(value, keys);
}

}  // namespace quillmoor::py
