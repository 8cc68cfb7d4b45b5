/*
 * Applies the permission module's creator rules to one query node. It provides a gate that refuses
 * the query, the owner condition to match on, and a scan of the node's selection for members whose
 * read list confines the caller to their own documents.
 */
#include "pipeline/access.hpp"

#include <string_view>

#include "error.hpp"
#include "pipeline/util.hpp"

namespace quillmoor::pipeline {

void require_query_access(const schema::Schema& schema, const permission::RequestContext* ctx) {
    // The null test only short-circuits: can_query already allows a null context.
    if (ctx != nullptr && !permission::can_query(schema, ctx)) fail("无访问权限");
}

std::optional<json::Value> owner_filter(const schema::Schema& schema,
                                        const permission::RequestContext* ctx) {
    if (!permission::should_inject_owner(schema, ctx)) return std::nullopt;
    // The same object that merge_owner_condition builds; should_inject_owner has already ensured a
    // non-null context with a non-empty user id before this dereference.
    return json::Value(json::Object{{"createdBy", *ctx->user_id}});
}

bool needs_creator_member(const gql::QueryNode& node, const schema::Schema& schema,
                          const permission::RequestContext* ctx) {
    if (ctx == nullptr) return false;
    const auto by_creator = [&](const schema::RoleList& rules) {
        return permission::reads_only_as_creator(rules, ctx);
    };
    for (const std::string& name : node.fields) {
        // Only the part before the first dot is matched, so "profile.name" is judged by the field
        // profile; a name without a dot is used whole.
        const std::string_view head = std::string_view(name).substr(0, name.find('.'));
        if (const schema::FieldDef* field = schema.field(head); field && by_creator(field->read))
            return true;
        if (const schema::ComputeDef* compute = find_compute(schema, head);
            compute && by_creator(compute->read))
            return true;
        if (const schema::RelationDef* relation = schema.relation(head);
            relation && by_creator(relation->read))
            return true;
    }
    // Relation items are checked by their whole name, with no dot split.
    for (const gql::QueryNode& item : node.relations) {
        const schema::RelationDef* relation = schema.relation(item.name);
        if (relation != nullptr && by_creator(relation->read)) return true;
    }
    return false;
}

}  // namespace quillmoor::pipeline
