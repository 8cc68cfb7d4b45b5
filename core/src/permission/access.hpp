// Access decisions: who may read and write a model, its fields, relations and
// computed fields, and the owner condition that confines a reader to the
// documents they created. Every decision is a pure function of the schema
// and the request context.
//
// A null context pointer (or an absent context) everywhere means a trusted
// caller: every decision allows and every name set is unrestricted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::permission {

// The request context the Host passes as `ctx`. Members of the wrong type
// are read as missing.
struct RequestContext {
    std::optional<std::string> user_id;
    std::optional<std::vector<std::string>> roles;  // the string elements, in order
    std::optional<std::string> role;
    bool internal = false;

    // The special roles "admin", "super_admin" and "guest" count only here,
    // never as the single `role`.
    bool has_role_in_array(std::string_view name) const;
    bool is_guest() const { return has_role_in_array("guest"); }
    bool is_admin() const { return has_role_in_array("admin") || has_role_in_array("super_admin"); }
    // The roles array when it is non-empty; otherwise the single role, or ""
    // when there is none. Tells whether `name` is one of them.
    bool has_effective_role(std::string_view name) const;
};

// No context (nullptr or a non-object) means a trusted caller.
std::optional<RequestContext> parse_context(const json::Value* ctx);

// How a "creator" entry of a rule list is judged.
enum class CreatorMode {
    Assume,    // no document at hand: the caller might be its creator
    Deny,      // the entry never grants
    Document,  // grants when the document's "createdBy" is the caller's user id
};

bool check_rules(const RequestContext* ctx, const schema::RoleList& rules, CreatorMode mode,
                 const json::Value* document = nullptr);

using NameSet = std::optional<std::unordered_set<std::string>>;  // nullopt: unrestricted

bool can_read(const schema::Schema& schema, const RequestContext* ctx);
// Guests are refused before any rule list is consulted, internal or not.
bool can_write(const schema::Schema& schema, const RequestContext* ctx);
NameSet readable_fields(const schema::Schema& schema, const RequestContext* ctx);
// A field's own `write` list replaces the model's entirely.
NameSet writable_fields(const schema::Schema& schema, const RequestContext* ctx);
NameSet readable_relations(const schema::Schema& schema, const RequestContext* ctx);
NameSet readable_computes(const schema::Schema& schema, const RequestContext* ctx);

// Whether the caller passes `rules` only through their "creator" entry, so
// that only documents they created are theirs to see.
bool reads_only_as_creator(const schema::RoleList& rules, const RequestContext* ctx);
// Whether reads of this model are confined to the caller's own documents.
bool should_inject_owner(const schema::Schema& schema, const RequestContext* ctx);
// Whether the caller may run a query on the model: can_read, except that a
// caller who reads only as a creator needs a user id to be confined to.
bool can_query(const schema::Schema& schema, const RequestContext* ctx);
// The condition to read with: the caller's (absent stays absent) or the owner
// condition merged into it.
std::optional<json::Value> merge_owner_condition(const schema::Schema& schema,
                                                 const RequestContext* ctx,
                                                 std::optional<json::Value> condition);

// `data` without the members the caller may not write: an object keeps the
// members whose key up to the first "." names a writable field; any other
// value, and any value without a context, is returned as it is.
json::Value filter_writable_data(const schema::Schema& schema, const RequestContext* ctx,
                                 json::Value data);

// The names of a set in ascending byte order.
std::vector<std::string> sorted_names(std::unordered_set<std::string> names);

}  // namespace quillmoor::permission
