// The stage list and projection of a read: from a parsed GQL query and the
// caller's parameters to aggregation stages ($match, $lookup, $unwind,
// $sort, $skip, $limit, $addFields) and the fields to return.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gql/query_node.hpp"
#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/registry.hpp"
#include "schema/schema.hpp"

namespace quillmoor::pipeline {

// Turns selections of embedded-object fields into dotted field names: a
// relation item of `node` named after an "object" field of `schema` with a
// nested field definition contributes "item.f" to the node's fields for each
// of its plain fields f and is removed from the relations (its arguments and
// nested items go with it). Applying it twice changes nothing more.
void flatten_object_fields(gql::QueryNode& node, const schema::Schema& schema);

// The stage list of a query. `params` may be null or any value (only an
// object provides parameters); `ctx` null means a trusted caller.
//
// A `pipeline` argument naming an array replaces the ordinary stages: its
// elements are kept, and the condition, sort, skip and limit each replace the
// first stage of their operator or are appended. Otherwise the stages are
// $match (condition), per relation item its $lookup (+ $unwind for to-one),
// $sort, $skip, $limit, the computed-field $lookup stages and one $addFields
// of the computed fields the caller may read. On that path the object-field
// items of `root` are flattened in place (see flatten_object_fields), which
// is the tree build_projection expects.
//
// Throws "Schema 未注册: {}" and "关系 "{}" 未在 schema "{}" 中定义"; nothing
// partial is returned.
json::Array build_stages(gql::QueryNode& root, const json::Value* params,
                         const schema::SchemaRegistry& registry,
                         const permission::RequestContext* ctx);

// The names under which the computed-field lookups of `schema` put the
// documents they join, when those names are not members of the model: a
// stage after the computed values removes them, and post-processing never
// hands them out.
std::vector<std::string> compute_lookup_outputs(const schema::Schema& schema);

// The projection of the root's plain fields: {"_id": 1, path: 1, ...}, or
// nullopt when the query selects no stored field (whole documents).
std::optional<json::Object> build_projection(const gql::QueryNode& root,
                                             const schema::Schema& schema,
                                             const permission::RequestContext* ctx);

// The whole answer for a query text: {"ast", "pipeline", "projection",
// "tokens"}, the projection being null when there is none. `ctx` is the
// context argument as given (null or a non-object: no context). Without
// `with_tokens` the "tokens" member is left out, for a caller that builds
// its own form of the token list from the text.
json::Value build_pipeline(std::string_view gql, const json::Value* params,
                           const schema::SchemaRegistry& registry, const json::Value* ctx,
                           bool with_tokens = true);

}  // namespace quillmoor::pipeline
