// The first phase of finishing a query's results: every document processed
// against the planned query tree, and the asynchronous computed fields the
// Host has to evaluate itself before the injected relation data is stripped.
#pragma once

#include <string>
#include <vector>

#include "computes/host.hpp"
#include "computes/plan.hpp"
#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/registry.hpp"
#include "schema/schema.hpp"

namespace quillmoor::computes {

// The asynchronous computes of `plan` (built from `schema`), in name order,
// that the caller may read: with a context, one with a `read` list stays
// only when that list could let the caller in (a "creator" entry counting as
// granting). Without a context all of them.
std::vector<const ComputeRef*> async_compute_refs(const ComputePlan& plan,
                                                  const schema::Schema& schema,
                                                  const permission::RequestContext* ctx);

// Their fnRefs, in the same order; a reference shared by two computes is
// listed twice.
std::vector<std::string> async_fn_refs(const ComputePlan& plan, const schema::Schema& schema,
                                       const permission::RequestContext* ctx);

// {"fnRefs": [...], "items": [...]}: each item processed in place against
// the "ast" of the `postprocess` record (see ResultProcessor), and the
// fnRefs of the root model's asynchronous computes. A `postprocess` that is
// null or absent leaves the items as they are and lists no fnRefs. Throws
// "postprocess 缺少 ast" when it is not an object with an "ast", the errors
// of parse_ast_json, "Schema 未注册: {}" and the errors of the processing;
// the first error ends the whole call.
json::Value prepare_query(const json::Value* postprocess, json::Array items,
                          const schema::SchemaRegistry& registry,
                          const permission::RequestContext* ctx, Host* host);

// The third phase, after the Host has evaluated the asynchronous computes:
// removes from the root items the relation data recorded in the "inject"
// member of `postprocess`, and the fields prepare_query kept only for those
// computes (see strip_async_fields). Never fails: a record without a usable
// "ast" or with an unknown model strips only what "inject" names.
void strip_query(const json::Value* postprocess, json::Array& items,
                 const schema::SchemaRegistry& registry);

}  // namespace quillmoor::computes
