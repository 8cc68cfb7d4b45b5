/*
 * Turns the host's request context into a RequestContext and answers access questions with
 * check_rules, which walks one rule list. Null or internal contexts pass, an absent or empty list
 * admits any non-guest, then admins pass, then named roles, and finally a "creator" entry judged
 * by CreatorMode. The name-set functions apply the rules member by member with Assume, because no
 * document is at hand. reads_only_as_creator, should_inject_owner, can_query and
 * merge_owner_condition offset that assumption by confining such a caller to documents whose
 * createdBy is their user id.
 */
#include "permission/access.hpp"

#include <algorithm>

#include "json/helpers.hpp"

namespace quillmoor::permission {

namespace {

// Compared as an exact string in check_rules and reads_only_as_creator; an entry spelled any other
// way is treated as an ordinary role name.
constexpr std::string_view kCreator = "creator";

// Null when the key is absent or its value is not a string, so parse_context leaves that member
// unset rather than failing on a wrong type.
const std::string* string_member(const json::Object& ctx, std::string_view key) {
    const json::Value* v = ctx.find(key);
    return v ? v->if_string() : nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// A readable set over any named collection: the members without their own
// list, and those whose list lets the caller in (a creator entry granting).
template <class Range, class NameOf, class RulesOf>
NameSet visible_names(const Range& members, const RequestContext* ctx, NameOf name_of,
                      RulesOf rules_of) {
    // A null context yields nullopt, the unrestricted set, matching the way check_rules treats a
    // null context.
    if (ctx == nullptr) return std::nullopt;
    std::unordered_set<std::string> out;
    out.reserve(members.size());
    for (const auto& member : members) {
        const schema::RoleList& rules = rules_of(member);
        // A member with no list of its own is visible without a check; a present but empty list
        // goes to check_rules, which admits only non-guests.
        if (!rules || check_rules(ctx, rules, CreatorMode::Assume)) out.insert(name_of(member));
    }
    return out;
}

bool model_writable(const schema::Schema& schema, const RequestContext& ctx) {
    return !ctx.is_guest() && check_rules(&ctx, schema.write, CreatorMode::Assume);
}

bool field_writable(const schema::FieldDef& field, const RequestContext& ctx, bool model_allows) {
    // The model decision is passed in precomputed, so writable_fields and filter_writable_data
    // evaluate the model's rules once per call rather than once per field.
    return field.write ? check_rules(&ctx, field.write, CreatorMode::Assume) : model_allows;
}

}  // namespace

// Looks only at the roles array, so is_guest and is_admin ignore the single role member.
bool RequestContext::has_role_in_array(std::string_view name) const {
    return roles && contains(*roles, name);
}

bool RequestContext::has_effective_role(std::string_view name) const {
    // A non-empty array decides alone: with roles ["editor"] and role "author", asking for
    // "author" gives false. An absent or empty array falls back to role, and an unset role
    // compares as an empty view, so only an empty name then matches.
    if (roles && !roles->empty()) return contains(*roles, name);
    return name == (role ? std::string_view(*role) : std::string_view());
}

std::optional<RequestContext> parse_context(const json::Value* ctx) {
    // Anything but an object, including a null pointer, gives nullopt, the trusted-caller result.
    const json::Object* obj = ctx ? ctx->if_object() : nullptr;
    if (obj == nullptr) return std::nullopt;

    RequestContext out;
    if (const std::string* user = string_member(*obj, "userId")) out.user_id = *user;
    if (const std::string* role = string_member(*obj, "role")) out.role = *role;
    // Any array sets roles, even one with no string elements; the resulting empty vector is
    // treated by has_effective_role as if there were no array.
    if (const json::Value* roles = obj->find("roles"); roles && roles->is_array()) {
        std::vector<std::string>& names = out.roles.emplace();
        for (const json::Value& item : roles->as_array())
            if (item.is_string()) names.push_back(item.as_string());
    }
    // Judged by json::is_truthy rather than only by boolean true; when the key is absent, internal
    // stays false.
    if (const json::Value* internal = obj->find("internal")) out.internal = json::is_truthy(*internal);
    return out;
}

bool check_rules(const RequestContext* ctx, const schema::RoleList& rules, CreatorMode mode,
                 const json::Value* document) {
    // Runs before any guest test, so an internal context passes even when it holds the guest role.
    if (ctx == nullptr || ctx->internal) return true;
    // This comes before the admin test, so for an empty or absent list it decides for admins too.
    if (!rules || rules->empty()) return !ctx->is_guest();
    if (ctx->is_admin()) return true;
    // "creator" names a relation to the document, not a role: a caller whose
    // role happens to be called "creator" is judged like everyone else.
    for (const std::string& entry : *rules)
        if (entry != kCreator && ctx->has_effective_role(entry)) return true;

    // Reached only when no named role matched; without a creator entry the list refuses.
    if (!contains(*rules, kCreator)) return false;
    switch (mode) {
        case CreatorMode::Assume: return true;
        case CreatorMode::Deny: return false;
        case CreatorMode::Document: {
            // A missing or empty user id never matches, so an empty createdBy cannot grant to a
            // caller who has no id.
            if (!ctx->user_id || ctx->user_id->empty() || document == nullptr) return false;
            const json::Value* created_by = document->get("createdBy");
            return created_by && created_by->is_string() && created_by->as_string() == *ctx->user_id;
        }
    }
    // Covers an enum value outside the three named ones.
    return false;
}

bool can_read(const schema::Schema& schema, const RequestContext* ctx) {
    return check_rules(ctx, schema.read, CreatorMode::Assume);
}

bool can_write(const schema::Schema& schema, const RequestContext* ctx) {
    return ctx == nullptr || model_writable(schema, *ctx);
}

NameSet readable_fields(const schema::Schema& schema, const RequestContext* ctx) {
    return visible_names(
        schema.fields, ctx, [](const auto& entry) -> const std::string& { return entry.first; },
        [](const auto& entry) -> const schema::RoleList& { return entry.second.read; });
}

NameSet readable_relations(const schema::Schema& schema, const RequestContext* ctx) {
    return visible_names(
        schema.relations, ctx, [](const auto& entry) -> const std::string& { return entry.first; },
        [](const auto& entry) -> const schema::RoleList& { return entry.second.read; });
}

NameSet readable_computes(const schema::Schema& schema, const RequestContext* ctx) {
    return visible_names(
        schema.computes, ctx, [](const schema::ComputeDef& c) -> const std::string& { return c.name; },
        [](const schema::ComputeDef& c) -> const schema::RoleList& { return c.read; });
}

NameSet writable_fields(const schema::Schema& schema, const RequestContext* ctx) {
    // Unlike the read sets, a field without its own write list is not always included: it takes
    // the model decision.
    if (ctx == nullptr) return std::nullopt;
    const bool model = model_writable(schema, *ctx);
    std::unordered_set<std::string> out;
    out.reserve(schema.fields.size());
    for (const auto& [name, field] : schema.fields)
        if (field_writable(field, *ctx, model)) out.insert(name);
    return out;
}

bool reads_only_as_creator(const schema::RoleList& rules, const RequestContext* ctx) {
    // Null, internal and admin contexts, and an absent list, are never confined; an empty list
    // gives false because it holds no creator entry.
    if (ctx == nullptr || ctx->internal || ctx->is_admin() || !rules) return false;
    bool has_creator = false;
    for (const std::string& entry : *rules) {
        if (entry == kCreator)
            has_creator = true;
        else if (ctx->has_effective_role(entry))
            return false;  // a role of the caller reads every document
    }
    // Example: rules ["creator","editor"] with effective role "viewer" give true; with "editor"
    // the function returns false at that entry, in whatever order the entries stand.
    return has_creator;
}

bool should_inject_owner(const schema::Schema& schema, const RequestContext* ctx) {
    // Confinement needs a non-empty user id to build {createdBy: id}; without one nothing is
    // injected, and can_query refuses instead.
    return reads_only_as_creator(schema.read, ctx) && ctx->user_id && !ctx->user_id->empty();
}

bool can_query(const schema::Schema& schema, const RequestContext* ctx) {
    if (!can_read(schema, ctx)) return false;
    // Without a user id no owner condition can confine the caller, who would
    // otherwise read every creator's documents.
    return !reads_only_as_creator(schema.read, ctx) || should_inject_owner(schema, ctx);
}

std::optional<json::Value> merge_owner_condition(const schema::Schema& schema,
                                                 const RequestContext* ctx,
                                                 std::optional<json::Value> condition) {
    if (!should_inject_owner(schema, ctx)) return condition;
    json::Value owner(json::Object{{"createdBy", *ctx->user_id}});
    // A falsy condition (per is_truthy) is replaced by the owner condition alone rather than
    // combined with it.
    if (!condition || !json::is_truthy(*condition)) return owner;
    json::Array both;
    both.reserve(2);
    both.push_back(std::move(*condition));
    both.push_back(std::move(owner));
    // Both conditions must hold under $and, the caller's first, so the caller's own condition
    // cannot reach documents they did not create.
    return json::Value(json::Object{{"$and", std::move(both)}});
}

json::Value filter_writable_data(const schema::Schema& schema, const RequestContext* ctx,
                                 json::Value data) {
    json::Object* members = data.if_object();
    if (ctx == nullptr || members == nullptr) return data;

    const bool model = model_writable(schema, *ctx);
    json::Object out;
    out.reserve(members->size());
    for (auto& [key, value] : *members) {
        // "profile.name" is written through the field "profile".
        const std::size_t dot = key.find('.');
        // Only the first segment is looked up; keys that name no schema field are dropped even
        // when the model itself is writable.
        auto field = dot == std::string::npos ? schema.fields.find(key)
                                              : schema.fields.find(key.substr(0, dot));
        if (field != schema.fields.end() && field_writable(field->second, *ctx, model))
            out.set(std::move(key), std::move(value));  // key order kept: appends
    }
    return json::Value(std::move(out));
}

// Takes the set by value and extracts each node, moving the strings out instead of copying them;
// the set ends up empty.
std::vector<std::string> sorted_names(std::unordered_set<std::string> names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    while (!names.empty()) out.push_back(std::move(names.extract(names.begin()).value()));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quillmoor::permission
