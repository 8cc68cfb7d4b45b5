// The read commands of a GQL query: the execution mode that fits it, one or
// two commands for the Host to run in order, and the record the Host hands
// back with the rows for post-processing.
//
// A plan is {"collection", "commands", "mode", "postprocess", "sort"}:
//   find            one "find" command (the query is a lone filter);
//   aggregate       one "aggregate" command: the stages, then the projection;
//   two_phase       two "aggregate" commands: the first pages the root
//                   documents down to their ids, the second joins relations
//                   for the ids of that page only ("{{phase1.ids}}" stands
//                   for them); `sort` holds the $sort stage needed to put the
//                   second phase's rows back in page order;
//   custom_pipeline the caller's own pipeline, run as it is; no postprocess.
// `postprocess` is {"ast": the tree as planned, "inject": what dependency
// injection added, or null}.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "computes/inject.hpp"
#include "gql/query_node.hpp"
#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/registry.hpp"
#include "schema/schema.hpp"

namespace quillmoor::command {

enum class QueryMode : std::uint8_t { Find, Aggregate, TwoPhase, CustomPipeline };

// "find", "aggregate", "two_phase" or "custom_pipeline".
std::string_view mode_name(QueryMode mode) noexcept;

// The mode for a built stage list. `custom` is true when the query brought
// its own pipeline.
QueryMode choose_query_mode(bool custom, const json::Array& stages);

// Whether the query's `pipeline` argument names a value that is not null.
bool is_custom_query(const gql::QueryNode& root, const json::Value& params);

// Access control for a read, with `ctx` null meaning a trusted caller.
// Throws "无访问权限" when the caller may not query the model (a caller who
// reads it only as a creator needs a user id). When the root has a
// `condition` argument, its parameter in `params` (an object) becomes the
// caller's condition with the owner condition merged in (removed when that
// leaves no condition). A query without a `condition` argument still may not
// read past the owner condition: it is returned, to be applied as a leading
// filter. So is the owner condition of a query with its own pipeline, whose
// stages must not run before it; such a pipeline is also checked with
// require_custom_pipeline_access.
std::optional<json::Value> authorize_query(const gql::QueryNode& root,
                                           const schema::Schema& schema, json::Value& params,
                                           const permission::RequestContext* ctx);

// Throws "无访问权限" when a caller who is not trusted (neither internal nor
// "admin" / "super_admin" in the roles array) brings a pipeline of their own
// that could hand out what they may not read: the model has a field,
// relation or computed field they may not read, or some stage, at any depth,
// reads or writes another collection.
void require_custom_pipeline_access(const schema::Schema& schema, const json::Value& stages,
                                    const permission::RequestContext* ctx);

// A query whose access has been decided and whose dependencies have been
// injected, ready to be turned into commands.
struct PreparedQuery {
    gql::QueryNode& root;  // flattened in place (embedded-object items become paths)
    const schema::Schema& schema;
    const json::Value& params;
    const permission::RequestContext* ctx;
    const computes::InjectInfo& inject;       // what injection added
    const json::Value* leading_filter = nullptr;  // a $match to run before all else
};

// The plan of a prepared query. Throws the pipeline builder's errors.
json::Value plan_prepared_query(const PreparedQuery& query, const schema::SchemaRegistry& registry);

// The whole read planner for a parsed query: access control (which may
// change `params`, see authorize_query), dependency injection for queries
// without their own pipeline, then the plan. `params` that is not an object
// is replaced by an empty one. Throws "无访问权限", the injection's errors and
// the pipeline builder's errors; nothing partial is returned.
json::Value plan_query(gql::QueryNode& root, const schema::Schema& schema, json::Value& params,
                       const schema::SchemaRegistry& registry,
                       const permission::RequestContext* ctx);

}  // namespace quillmoor::command
