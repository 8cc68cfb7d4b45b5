// What the caller's read rules add to a read beyond the root's own check:
// the checks and owner conditions of the models that relation items join,
// and the "createdBy" member that per-document visibility is decided on.
#pragma once

#include <optional>

#include "gql/query_node.hpp"
#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/schema.hpp"

namespace quillmoor::pipeline {

// Throws "无访问权限" unless the caller may query `schema` (always allowed
// for a trusted caller, `ctx` null).
void require_query_access(const schema::Schema& schema, const permission::RequestContext* ctx);

// {"createdBy": user id} when the caller reads `schema` only as the creator
// of its documents; nullopt otherwise.
std::optional<json::Value> owner_filter(const schema::Schema& schema,
                                        const permission::RequestContext* ctx);

// Whether some member `node` selects of `schema` (field, computed field or
// relation) is visible to the caller only on documents they created, so
// that the documents must be fetched with their "createdBy".
bool needs_creator_member(const gql::QueryNode& node, const schema::Schema& schema,
                          const permission::RequestContext* ctx);

}  // namespace quillmoor::pipeline
