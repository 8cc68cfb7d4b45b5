/*
 * Works out field defaults: zero_for_type maps a type name to its zero value, field_default and
 * raw_field_default prefer a declared default and fall back to that zero, and
 * apply_nested_defaults walks an embedded object against its raw "fields" definition. The walk
 * handles one level at a time. It gathers the members that are absent, merges them in one pass
 * through detail::add_new_members, and then recurses into members whose definition is an "object"
 * with nested fields.
 */
#include "computes/defaults.hpp"

#include <utility>
#include <vector>

namespace quillmoor::computes {

namespace {

// The nested "fields" of a raw definition of type "object", or null.
const json::Value* nested_fields_of(const json::Value& definition) noexcept {
    const json::Object* def = definition.if_object();
    if (def == nullptr) return nullptr;
    const json::Value* type = def->find("type");
    // Only a definition whose "type" is exactly the string "object" can nest; any other type is
    // never descended into, even one that has a "fields" member.
    if (type == nullptr || !type->is_string() || type->as_string() != "object") return nullptr;
    const json::Value* fields = def->find("fields");
    return fields != nullptr && !fields->is_null() ? fields : nullptr;
}

}  // namespace

std::optional<json::Value> zero_for_type(std::string_view type) {
    if (type == "int" || type == "long" || type == "float" || type == "double") return json::Value(0);
    if (type == "string") return json::Value(std::string());
    if (type == "boolean") return json::Value(false);
    if (type == "array") return json::Value(json::Array{});
    if (type == "object") return json::Value(json::Object{});
    return std::nullopt;
}

std::optional<json::Value> field_default(const schema::FieldDef& def) {
    // A declared default is returned as it is, without being checked against the field's type.
    if (def.default_value) return *def.default_value;
    return zero_for_type(def.type);
}

std::optional<json::Value> raw_field_default(const json::Value& definition) {
    if (const std::string* type = definition.if_string()) return zero_for_type(*type);
    const json::Object* def = definition.if_object();
    if (def == nullptr) return std::nullopt;
    // A null "default" counts as none, so {"type": "int", "default": null} falls through to 0.
    if (const json::Value* d = def->find("default"); d != nullptr && !d->is_null()) return *d;
    const json::Value* type = def->find("type");
    // A missing or non-string "type" becomes the empty view, which matches no type name, so the
    // entry has no default.
    return zero_for_type(type != nullptr && type->is_string() ? std::string_view(type->as_string())
                                                              : std::string_view());
}

namespace detail {

void add_new_members(json::Object& object, std::vector<json::Object::Member>& added) {
    if (added.empty()) return;
    // A single new member is set directly, skipping the rebuild of the whole object.
    if (added.size() == 1) {
        object.set(std::move(added.front().first), std::move(added.front().second));
        return;
    }
    // With two or more, the existing and new members are moved into one vector and sorted once;
    // `object` is left hollow until the assignment below replaces it.
    std::vector<json::Object::Member> all;
    all.reserve(object.size() + added.size());
    for (json::Object::Member& m : object) all.push_back(std::move(m));
    for (json::Object::Member& m : added) all.push_back(std::move(m));
    // No key occurs twice, so the merge only has to sort.
    object = json::Object::from_unsorted(std::move(all));
}

}  // namespace detail

void apply_nested_defaults(json::Value& object, const json::Value& fields) {
    json::Object* target = object.if_object();
    const json::Object* defs = fields.if_object();
    if (target == nullptr || defs == nullptr) return;

    // Each key's default and descent concern only that key, so all defaults
    // of this level are filled first and the descent follows.
    std::vector<json::Object::Member> added;
    for (const auto& [key, def] : *defs) {
        json::Value* current = target->find(key);
        // Only absent or null members are filled; a present value of the wrong kind is kept as it
        // is.
        if (current != nullptr && !current->is_null()) continue;
        std::optional<json::Value> value = raw_field_default(def);
        if (!value) continue;
        // A null member is overwritten in place, while an absent key is queued so that all
        // insertions happen in one merge; keys of `defs` are unique, so `added` never repeats a
        // key.
        if (current != nullptr)
            *current = std::move(*value);
        else
            added.emplace_back(key, std::move(*value));
    }
    detail::add_new_members(*target, added);

    // The descent runs after the merge so that an object default just added is filled too: for
    // {"addr": {"type": "object", "fields": {"zip": "string"}}} and input {}, addr first becomes
    // {} and then {"zip": ""}.
    for (const auto& [key, def] : *defs) {
        const json::Value* nested = nested_fields_of(def);
        if (nested == nullptr) continue;
        if (json::Value* member = target->find(key); member != nullptr && member->is_object())
            apply_nested_defaults(*member, *nested);
    }
}

}  // namespace quillmoor::computes
