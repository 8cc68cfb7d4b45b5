#include "json/value.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace quillmoor::json {

namespace {

struct KeyLess {
    bool operator()(const Object::Member& m, std::string_view key) const noexcept {
        return key_less(m.first, key);
    }
};

}  // namespace

Value::Value(double d) noexcept : v_(nullptr) {
    if (std::isfinite(d)) v_ = d;
}

// Destroying a container destroys its elements from inside its own
// destructor, a few native frames per level. Instead, the containers inside
// one are emptied first, deepest first, by a walk that counts its depth: up
// to kNaturalDepth levels it recurses; below that, the nested containers are
// moved out onto a list on the heap and destroyed one at a time, each with no
// container left inside it, so that a value a million levels deep costs no
// more stack than a shallow one. Every destructor then meets containers that
// hold no other container.
void Value::release_nested() noexcept {
    // Most containers hold no other container: nothing to walk.
    const auto is_container = [](const Value& v) { return v.is_array() || v.is_object(); };
    bool nested = false;
    if (const Array* items = if_array())
        nested = std::any_of(items->begin(), items->end(), is_container);
    else if (const Object* members = if_object())
        nested = std::any_of(members->begin(), members->end(),
                             [&](const Object::Member& m) { return is_container(m.second); });
    if (nested) release_below(*this, 0);
}

void Value::release_below(Value& value, unsigned depth) noexcept {
    constexpr unsigned kNaturalDepth = 64;
    if (depth == kNaturalDepth) {
        release_by_list(value);
        return;
    }
    const auto release = [depth](Value& inner) {
        if (!inner.is_array() && !inner.is_object()) return;
        release_below(inner, depth + 1);
        inner.v_ = nullptr;
    };
    if (Array* items = value.if_array()) {
        // The elements of a joined result lie all over the heap: the members
        // of those a few places ahead are asked for before they are reached.
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (i + kAhead < items->size()) prefetch_nested((*items)[i + kAhead]);
            release((*items)[i]);
        }
    } else if (Object* members = value.if_object()) {
        for (auto& member : *members) release(member.second);
    }
}

void Value::release_by_list(Value& value) noexcept {
    const auto take_nested = [](Value& from, std::vector<Value>& pending) {
        const auto take = [&](Value& element) {
            const bool nested = (element.is_array() && !element.as_array().empty()) ||
                                (element.is_object() && !element.as_object().empty());
            if (nested) pending.push_back(std::move(element));  // leaves it empty
        };
        if (Array* items = from.if_array())
            for (Value& item : *items) take(item);
        else if (Object* members = from.if_object())
            for (auto& member : *members) take(member.second);
    };
    try {
        std::vector<Value> pending;
        take_nested(value, pending);
        while (!pending.empty()) {
            Value current = std::move(pending.back());
            pending.pop_back();
            take_nested(current, pending);
        }
    } catch (...) {
        // No memory for the list: what is left is destroyed level by level,
        // as any other value.
    }
}

double Value::number_as_double() const noexcept {
    switch (kind()) {
        case Kind::UInt: return static_cast<double>(as_uint());
        case Kind::Int: return static_cast<double>(as_int());
        case Kind::Float: return as_float();
        default: return 0.0;
    }
}

Object::Object(std::initializer_list<Member> members)
    : Object(from_unsorted(std::vector<Member>(members))) {}

Object::Object(const Object& other)
    : members_(other.members_),
      given_(other.given_ ? std::make_unique<std::vector<std::string>>(*other.given_) : nullptr) {}

Object& Object::operator=(const Object& other) {
    if (this != &other) *this = Object(other);
    return *this;
}

namespace {

// The member of `key` in byte-ordered members. A document has a few members
// whose keys mostly differ in length: looking at each in turn is cheaper
// than halving the range with full comparisons.
template <class Members>
auto find_member(Members& members, std::string_view key) noexcept -> decltype(&members.begin()->second) {
    constexpr std::size_t kScan = 8;
    if (members.size() <= kScan) {
        for (auto& member : members)
            if (same_key(member.first, key)) return &member.second;
        return nullptr;
    }
    auto it = std::lower_bound(members.begin(), members.end(), key, KeyLess{});
    return it != members.end() && same_key(it->first, key) ? &it->second : nullptr;
}

}  // namespace

const Value* Object::find(std::string_view key) const noexcept { return find_member(members_, key); }

Value* Object::find(std::string_view key) noexcept { return find_member(members_, key); }

Value& Object::set(std::string key, Value value) {
    // Members are mostly added in key order; check the end before searching.
    if (given_ && !contains(key)) given_->push_back(key);
    // Objects built member by member mostly get a few: skip the smallest
    // steps of the vector's growth.
    if (members_.capacity() == 0) members_.reserve(4);
    if (members_.empty() || key_less(members_.back().first, key)) {
        members_.emplace_back(std::move(key), std::move(value));
        return members_.back().second;
    }
    auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key),
                               KeyLess{});
    if (it != members_.end() && it->first == key) {
        it->second = std::move(value);
        return it->second;
    }
    return members_.emplace(it, std::move(key), std::move(value))->second;
}

Value& Object::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    return set(std::string(key), Value());
}

bool Object::erase(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    if (it == members_.end() || it->first != key) return false;
    members_.erase(it);
    if (given_) std::erase(*given_, key);
    return true;
}

namespace {

// Puts `members` in ascending key order, equal keys keeping their relative
// order. A small object is ordered through a list of indices, so every member
// moves once instead of once per place it shifts.
void sort_stable(std::vector<Object::Member>& members) {
    const auto less = [](const Object::Member& a, const Object::Member& b) {
        return key_less(a.first, b.first);
    };
    constexpr std::size_t kSmall = 32;
    const std::size_t n = members.size();
    if (n > kSmall) {
        std::stable_sort(members.begin(), members.end(), less);
        return;
    }
    std::array<std::uint8_t, kSmall> from{};  // from[k]: the member that goes to place k
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t j = i;
        const std::string_view key = members[i].first;
        for (; j > 0 && key_less(key, members[from[j - 1]].first); --j)
            from[j] = from[j - 1];
        from[j] = static_cast<std::uint8_t>(i);
    }
    // Follows each cycle of the permutation with one member held aside.
    std::array<bool, kSmall> placed{};
    for (std::size_t start = 0; start < n; ++start) {
        if (placed[start] || from[start] == start) continue;
        Object::Member held = std::move(members[start]);
        std::size_t at = start;
        while (from[at] != start) {
            members[at] = std::move(members[from[at]]);
            placed[at] = true;
            at = from[at];
        }
        members[at] = std::move(held);
        placed[at] = true;
    }
}

}  // namespace

Object Object::from_unsorted(std::vector<Member> members) {
    Object out;
    bool sorted = true;
    for (std::size_t i = 1; i < members.size() && sorted; ++i)
        sorted = key_less(members[i - 1].first, members[i].first);
    if (!sorted) {
        // Stable, so among equal keys the later member stays last; keep that one.
        sort_stable(members);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
            if (kept != i) members[kept] = std::move(members[i]);
            ++kept;
        }
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
    }
    out.members_ = std::move(members);
    return out;
}

Object Object::from_given_order(std::vector<Member> members) {
    bool sorted = true;
    for (std::size_t i = 1; i < members.size() && sorted; ++i)
        sorted = key_less(members[i - 1].first, members[i].first);
    if (sorted) return from_unsorted(std::move(members));
    std::vector<std::string> keys;
    keys.reserve(members.size());
    for (const Member& m : members) keys.push_back(m.first);
    Object out = from_unsorted(std::move(members));
    // Keep each key at its first place: mark the sorted members already seen.
    std::vector<bool> seen(out.members_.size(), false);
    auto order = std::make_unique<std::vector<std::string>>();
    order->reserve(out.members_.size());
    for (std::string& key : keys) {
        auto it = std::lower_bound(out.members_.begin(), out.members_.end(),
                                   std::string_view(key), KeyLess{});
        const auto at = static_cast<std::size_t>(it - out.members_.begin());
        if (seen[at]) continue;
        seen[at] = true;
        order->push_back(std::move(key));
    }
    out.given_ = std::move(order);
    return out;
}

}  // namespace quillmoor::json
