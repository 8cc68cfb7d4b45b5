// Queries whose relations reach into other data sources. The query is split
// into fetch units, one per source and model: the root unit holds the root
// model and every relation that stays in its source; each relation item that
// crosses into another source becomes a unit of its own, with its nested
// relations that stay in that source. Every unit is planned as an ordinary
// read, and join edges tell merge_federated how to attach the rows of each
// unit to the documents above it.
//
// The plan is
//   {"v": 1, "kind": "federated", "root": model,
//    "sources": [{"key", "source", "model", "mode", "commands", "sort"}, ...],
//    "join": {"edges": [{"parent", "rel", "local", "foreign", "cardinality",
//                        "path", "key"}, ...], "type": "hash"},
//    "postprocess": record or null, "degraded": [{"code", "message"}, ...]}.
// The root unit is "0" and comes first; the others follow by depth, edges by
// path length, which is the order the merge needs. A child unit is fetched
// without restriction to its parents' keys, so paging or sorting it per
// parent, and sorting the root by its fields, cannot be pushed down; such
// losses are listed in "degraded" rather than refused.
#pragma once

#include "gql/query_node.hpp"
#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/registry.hpp"
#include "schema/schema.hpp"

namespace quillmoor::federation {

// The federated plan of a parsed query on `schema` (the root's model).
// `params` that is not an object is replaced by an empty one and may be
// changed (the owner condition, as in plan_query); `root` is split in place.
// Access is decided for the root model as plan_query decides it.
//
// Throws, in this order: "无访问权限", the errors of dependency injection,
// "Schema 未注册: {}" for a relation target, "跨源关系 {}.{} 的 cardinality
// 非法（须为 one/many，实际 {}）", "联邦查询不支持用户 $pipeline（无法跨源下推）"
// when the query brings its own pipeline and crosses sources, then the
// errors of planning the units. Nothing partial is returned.
json::Value plan_federated(gql::QueryNode& root, const schema::Schema& schema,
                           json::Value& params, const schema::SchemaRegistry& registry,
                           const permission::RequestContext* ctx);

}  // namespace quillmoor::federation
