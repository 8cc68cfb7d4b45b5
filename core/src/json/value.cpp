#include "json/value.hpp"

#include <algorithm>
#include <cmath>

namespace quillmoor::json {

namespace {

struct KeyLess {
    bool operator()(const Object::Member& m, std::string_view key) const noexcept {
        return std::string_view(m.first) < key;
    }
};

}  // namespace

Value::Value(double d) noexcept : v_(nullptr) {
    if (std::isfinite(d)) v_ = d;
}

// Destroying a container destroys its elements from inside its own
// destructor, a few native frames per level. Up to kNaturalDepth levels that
// is what happens; below that, the nested containers are moved out onto a
// list on the heap and destroyed one at a time, each with no container left
// inside it, so that a value a million levels deep costs no more stack than
// a shallow one.
void Value::release_nested() noexcept {
    constexpr unsigned kNaturalDepth = 64;
    thread_local unsigned depth = 0;
    if (depth < kNaturalDepth) {
        ++depth;
        v_ = nullptr;
        --depth;
        return;
    }
    const auto take_nested = [](Value& value, std::vector<Value>& pending) {
        const auto take = [&](Value& element) {
            const bool nested = (element.is_array() && !element.as_array().empty()) ||
                                (element.is_object() && !element.as_object().empty());
            if (nested) pending.push_back(std::move(element));  // leaves it empty
        };
        if (Array* items = value.if_array())
            for (Value& item : *items) take(item);
        else if (Object* members = value.if_object())
            for (auto& member : *members) take(member.second);
    };
    try {
        std::vector<Value> pending;
        take_nested(*this, pending);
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

const Value* Object::find(std::string_view key) const noexcept {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) noexcept {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
    return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value& Object::set(std::string key, Value value) {
    // Members are mostly added in key order; check the end before searching.
    if (given_ && !contains(key)) given_->push_back(key);
    if (members_.empty() || members_.back().first < key) {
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

Object Object::from_unsorted(std::vector<Member> members) {
    Object out;
    bool sorted = true;
    for (std::size_t i = 1; i < members.size() && sorted; ++i)
        sorted = members[i - 1].first < members[i].first;
    if (!sorted) {
        // Stable, so among equal keys the later member stays last; keep that one.
        // Most objects are small: insertion sort needs no buffer for them.
        const auto less = [](const Member& a, const Member& b) { return a.first < b.first; };
        if (members.size() <= 16) {
            for (std::size_t i = 1; i < members.size(); ++i) {
                Member m = std::move(members[i]);
                std::size_t j = i;
                for (; j > 0 && less(m, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
                members[j] = std::move(m);
            }
        } else {
            std::stable_sort(members.begin(), members.end(), less);
        }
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
        sorted = members[i - 1].first < members[i].first;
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
