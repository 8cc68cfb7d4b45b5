// The JSON value every planner operation reads and writes.
//
// Numbers come in three kinds: every non-negative integer is unsigned, only
// negative integers are signed, and floats are always finite. Integers and
// floats never compare equal. Objects keep their members sorted by the byte
// order of the key text, so every walk over an object is deterministic.
//
// A sort is the one object whose member order carries meaning: its first key
// sorts first. An object built with `from_given_order` remembers the order
// its members came in, beside the byte order every lookup and walk uses;
// only readers of sorts ask for it (`given_order`).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmoor::json {

class Value;

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

using Array = std::vector<Value>;

// Byte order of two keys, the order of an object's members. Keys are short
// and mostly differ in their first bytes: a plain loop beats a call to
// memcmp for each comparison.
inline bool key_less(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// Whether two keys are the same text. Keys are short: a plain loop beats a
// call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// An object: members in ascending byte order of their keys, each key once.
class Object {
public:
    using Member = std::pair<std::string, Value>;
    using const_iterator = std::vector<Member>::const_iterator;
    using iterator = std::vector<Member>::iterator;

    Object() = default;
    Object(std::initializer_list<Member> members);
    Object(const Object& other);
    Object& operator=(const Object& other);
    Object(Object&&) noexcept = default;
    Object& operator=(Object&&) noexcept = default;

    std::size_t size() const noexcept { return members_.size(); }
    bool empty() const noexcept { return members_.empty(); }
    const_iterator begin() const noexcept { return members_.begin(); }
    const_iterator end() const noexcept { return members_.end(); }
    iterator begin() noexcept { return members_.begin(); }
    iterator end() noexcept { return members_.end(); }

    const Value* find(std::string_view key) const noexcept;
    Value* find(std::string_view key) noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

    // Sets a member, replacing the value of an existing one; returns it.
    Value& set(std::string key, Value value);
    // The member of that key, created as null when missing.
    Value& operator[](std::string_view key);
    bool erase(std::string_view key);
    // Keeps the members whose key `keep(std::string_view)` accepts, in place;
    // the survivors keep their order.
    template <class Keep>
    void retain(Keep keep);
    void reserve(std::size_t n) { members_.reserve(n); }

    // Builds an object from members in any order, possibly with repeated keys:
    // the member that comes later wins, as if each were set in turn.
    static Object from_unsorted(std::vector<Member> members);
    // The same, remembering the order of the keys as given (a repeated key
    // keeps its first place) when that is not byte order.
    static Object from_given_order(std::vector<Member> members);

    // The keys in the order they were given, or null when that is byte
    // order. Members set later come last; erased ones leave it.
    const std::vector<std::string>* given_order() const noexcept { return given_.get(); }

    // Equal members make equal objects, whatever order they were given in.
    friend bool operator==(const Object&, const Object&);

private:
    std::vector<Member> members_;
    std::unique_ptr<std::vector<std::string>> given_;
};

class Value {
public:
    Value() noexcept : v_(nullptr) {}
    Value(std::nullptr_t) noexcept : v_(nullptr) {}
    Value(bool b) noexcept : v_(b) {}
    Value(int i) noexcept : v_(make_int(i)) {}
    Value(unsigned u) noexcept : v_(static_cast<std::uint64_t>(u)) {}
    Value(long i) noexcept : v_(make_int(i)) {}
    Value(long long i) noexcept : v_(make_int(i)) {}
    Value(unsigned long u) noexcept : v_(static_cast<std::uint64_t>(u)) {}
    Value(unsigned long long u) noexcept : v_(static_cast<std::uint64_t>(u)) {}
    Value(double d) noexcept;
    Value(const char* s) : v_(std::in_place_type<std::string>, s) {}
    Value(std::string_view s) : v_(std::in_place_type<std::string>, s.data(), s.size()) {}
    Value(std::string s) noexcept : v_(std::move(s)) {}
    Value(Array a) noexcept : v_(std::move(a)) {}
    Value(Object o) noexcept : v_(std::move(o)) {}

    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    // Arrays and objects however deeply nested are destroyed without running
    // off the stack.
    ~Value() {
        if (is_array() || is_object()) release_nested();
    }

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_number() const noexcept {
        return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float;
    }
    bool is_integer() const noexcept { return kind() == Kind::UInt || kind() == Kind::Int; }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    // Unchecked accessors: the caller has tested the kind.
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    double as_float() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Checked accessors: null when the value is of another kind.
    const std::string* if_string() const noexcept { return std::get_if<std::string>(&v_); }
    const Array* if_array() const noexcept { return std::get_if<Array>(&v_); }
    Array* if_array() noexcept { return std::get_if<Array>(&v_); }
    const Object* if_object() const noexcept { return std::get_if<Object>(&v_); }
    Object* if_object() noexcept { return std::get_if<Object>(&v_); }

    // The member of an object, or null when this is no object or lacks it.
    const Value* get(std::string_view key) const noexcept {
        const Object* o = if_object();
        return o ? o->find(key) : nullptr;
    }

    // Any number as a double (integers are converted, possibly rounding).
    double number_as_double() const noexcept;

    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

private:
    using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                                 std::string, Array, Object>;

    // Negative integers are signed; every other integer is stored unsigned.
    static Storage make_int(long long i) noexcept {
        return i < 0 ? Storage(static_cast<std::int64_t>(i))
                     : Storage(static_cast<std::uint64_t>(i));
    }

    void release_nested() noexcept;
    static void release_below(Value& value, unsigned depth) noexcept;
    static void release_by_list(Value& value) noexcept;

    Storage v_;
};

// Ask for the members of an object, or of the objects one level inside one
// (directly or as elements of an array member), ahead of their use: the
// documents of a joined result lie all over the heap, and a walk over them
// would otherwise wait on each. Hints only; nothing is read.
inline void prefetch_members(const Value& value) noexcept {
    const Object* object = value.if_object();
    if (object == nullptr || object->empty()) return;
    const char* begin = reinterpret_cast<const char*>(&*object->begin());
    const std::size_t bytes = std::min<std::size_t>(object->size(), 8) * sizeof(Object::Member);
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(begin + at);
}

inline void prefetch_nested(const Value& value) noexcept {
    const Object* object = value.if_object();
    if (object == nullptr) return;
    constexpr std::size_t kElements = 4;
    for (const auto& member : *object) {
        if (const Array* items = member.second.if_array()) {
            for (std::size_t i = 0; i < items->size() && i < kElements; ++i) prefetch_members((*items)[i]);
        } else {
            prefetch_members(member.second);
        }
    }
}

inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

template <class Keep>
void Object::retain(Keep keep) {
    const auto dropped = [&](const Member& m) { return !keep(std::string_view(m.first)); };
    auto first = std::find_if(members_.begin(), members_.end(), dropped);
    if (first == members_.end()) return;
    if (given_) {
        std::erase_if(*given_, [&](const std::string& key) { return !keep(std::string_view(key)); });
    }
    members_.erase(std::remove_if(first, members_.end(), dropped), members_.end());
}

}  // namespace quillmoor::json
