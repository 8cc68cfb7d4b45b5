/*
 * Implements small judgements over JSON values. Truthiness has a trimmed-string variant that falls
 * back to the plain rule for non-strings. The identifier key reduces strings, {"$oid": ...}
 * objects and all other values to one comparable text, the last through to_compact. The remembered
 * given order of an object is turned into member pointers by looking up each key in the
 * byte-ordered members.
 */
#include "json/helpers.hpp"

#include <algorithm>

#include "json/text.hpp"
#include "text/unicode.hpp"

namespace quillmoor::json {

bool is_truthy(const Value& value) noexcept {
    switch (value.kind()) {
        case Kind::Null: return false;
        case Kind::Bool: return value.as_bool();
        case Kind::UInt: return value.as_uint() != 0;
        case Kind::Int: return value.as_int() != 0;
        case Kind::Float: return value.as_float() != 0.0;
        case Kind::String: return !value.as_string().empty();
        default: return true;
    }
}

bool is_truthy_trimmed(const Value& value) noexcept {
    if (const std::string* s = value.if_string()) return !text::trim_white_space(*s).empty();
    return is_truthy(value);
}

std::string id_key(const Value* value) {
    if (value == nullptr) return "null";
    if (const std::string* s = value->if_string()) return *s;
    // An object whose "$oid" member is a string yields that string, so {"$oid": "ab"} and "ab"
    // share the key "ab"; any other value falls to its compact text, so 7 gives "7".
    if (const Value* oid = value->get("$oid"); oid && oid->is_string()) return oid->as_string();
    return to_compact(*value);
}

std::vector<const Object::Member*> members_in_given_order(const Object& object) {
    std::vector<const Object::Member*> out;
    out.reserve(object.size());
    const std::vector<std::string>* order = object.given_order();
    if (order == nullptr) {
        for (const Object::Member& member : object) out.push_back(&member);
        return out;
    }
    for (const std::string& key : *order) {
        auto it = std::lower_bound(object.begin(), object.end(), key,
                                   [](const Object::Member& m, const std::string& k) {
                                       return m.first < k;
                                   });
        // A key in the given order with no matching member is skipped instead of dereferenced.
        if (it != object.end() && it->first == key) out.push_back(&*it);
    }
    return out;
}

}  // namespace quillmoor::json
