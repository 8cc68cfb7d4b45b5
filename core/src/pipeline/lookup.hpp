// The $lookup stage of one relation item: a sub-pipeline joining the related
// model's documents under the relation's name, with the item's condition,
// sort, paging, nested relations and field selection running inside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "gql/query_node.hpp"
#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/registry.hpp"
#include "schema/schema.hpp"

namespace quillmoor::pipeline {

// Full sub-pipelines are built for depths 0 to 9 (0 = a relation of the root).
inline constexpr std::size_t kMaxLookupDepth = 10;
// At most this many paged lookups (with a skip or a limit) on one chain from
// the root; siblings do not count against each other.
inline constexpr std::size_t kMaxPagedLookups = 4;

// A relation of `owner` and the registered schema it points to. Throws
//   "关系 "{name}" 未在 schema "{owner}" 中定义" for an unknown relation,
//   "Schema 未注册: {model}" for an unregistered target.
struct ResolvedRelation {
    const schema::RelationDef& def;
    const schema::Schema& target;
};
ResolvedRelation resolve_relation(const schema::Schema& owner, const std::string& name,
                                  const schema::SchemaRegistry& registry);

// The value bound to the let variable of local_field ("rel_" + the field,
// other bytes than letters, digits and "_" written as "_" + two hex digits):
// the parent's key,
// or its key array when the parent field holds one (null / [] when missing).
json::Value let_binding(std::string_view local_field, bool is_array);

// The $match argument joining target documents to the let variable: equality
// with the parent's key, or membership in its key array.
json::Value join_condition(std::string_view foreign_field, std::string_view variable,
                           bool is_array);

// The lookup stage of one relation item at `depth` below the root, with
// `paged` paged lookups already on its chain. Past the depth or paging limit
// this is the bare join of build_join_lookup and the item's arguments,
// fields and nested relations are ignored. Throws for unknown nested
// relations and unregistered nested targets; nothing is returned then.
//
// With a context (`ctx` not null) every joined model is read under the
// caller's rules, at every depth: "无访问权限" when the caller may not query
// it, the owner condition beside the join test when they read it only as a
// creator, and no field they may not read in the item's $project.
json::Value build_relation_lookup(const std::string& relation_name, const gql::QueryNode& item,
                                  const schema::RelationDef& def, const schema::Schema& target,
                                  const schema::Schema& parent, const json::Value* params,
                                  std::size_t depth, std::size_t paged,
                                  const schema::SchemaRegistry& registry,
                                  const permission::RequestContext* ctx);

// The bare join: a lookup whose sub-pipeline is only the join $match (with
// the owner condition of the target for a caller confined to their own
// documents).
json::Value build_join_lookup(const std::string& relation_name, const schema::RelationDef& def,
                              const schema::Schema& target, const schema::Schema& parent,
                              const permission::RequestContext* ctx);

}  // namespace quillmoor::pipeline
