/*
 * Finishes query results in two steps around the Host's own evaluation of asynchronous computes.
 * prepare_query rebuilds the planned tree from the plan's postprocess record, runs a
 * ResultProcessor over every item, and lists the fnRefs of the root model's asynchronous computes
 * that the caller may read. strip_query, run afterwards, removes the injected relation data and
 * the fields kept only for those computes. async_compute_refs is the permission filter behind both
 * fnRef listings.
 */
#include "computes/run/prepare.hpp"

#include <optional>
#include <utility>

#include "computes/inject.hpp"
#include "computes/run/ast.hpp"
#include "computes/run/process.hpp"
#include "error.hpp"
#include "gql/query_node.hpp"
#include "pipeline/util.hpp"

namespace quillmoor::computes {

namespace {

json::Value prepared(json::Array items, json::Array fn_refs) {
    json::Object out;
    out.reserve(2);
    out.set("fnRefs", std::move(fn_refs));
    out.set("items", std::move(items));
    return out;
}

}  // namespace

std::vector<const ComputeRef*> async_compute_refs(const ComputePlan& plan,
                                                  const schema::Schema& schema,
                                                  const permission::RequestContext* ctx) {
    std::vector<const ComputeRef*> out;
    out.reserve(plan.async.size());
    for (const ComputeRef& ref : plan.async) {
        if (ctx != nullptr) {
            // A compute that is not found in the schema, or that has no read list, is kept; only a
            // read list that check_rules rejects drops it.
            const schema::ComputeDef* compute = pipeline::find_compute(schema, ref.name);
            if (compute != nullptr && compute->read &&
                !permission::check_rules(ctx, compute->read, permission::CreatorMode::Assume))
                continue;
        }
        out.push_back(&ref);
    }
    return out;
}

std::vector<std::string> async_fn_refs(const ComputePlan& plan, const schema::Schema& schema,
                                       const permission::RequestContext* ctx) {
    std::vector<std::string> out;
    for (const ComputeRef* ref : async_compute_refs(plan, schema, ctx)) out.push_back(ref->fn_ref);
    return out;
}

json::Value prepare_query(const json::Value* postprocess, json::Array items,
                          const schema::SchemaRegistry& registry,
                          const permission::RequestContext* ctx, Host* host) {
    // A null record still returns the wrapped shape, with an empty fnRefs array.
    if (postprocess == nullptr || postprocess->is_null()) return prepared(std::move(items), {});
    const json::Value* ast = postprocess->get("ast");
    if (ast == nullptr) fail("postprocess 缺少 ast");
    gql::QueryNode root = parse_ast_json(*ast);
    // The model named in the ast picks the schema, and an unknown model makes the lookup throw.
    const schema::Schema& schema = registry.get(root.name);

    // One processor serves every item, and its root_plan then supplies the asynchronous list, so
    // the fnRefs come from the same plan the items were processed with.
    ResultProcessor processor(root, schema, registry, ctx, host, true);
    for (json::Value& item : items) processor.process(item);

    json::Array fn_refs;
    for (const ComputeRef* ref : async_compute_refs(processor.root_plan(), schema, ctx))
        fn_refs.emplace_back(ref->fn_ref);
    return prepared(std::move(items), std::move(fn_refs));
}

void strip_query(const json::Value* postprocess, json::Array& items,
                 const schema::SchemaRegistry& registry) {
    if (postprocess == nullptr) return;
    const json::Value* inject = postprocess->get("inject");
    // Injected data is stripped first and apart from the ast, so it is removed even when the model
    // lookup or parse below gives up.
    if (inject != nullptr && !inject->is_null())
        strip_injected(items, inject_info_from_json(inject));

    const json::Value* ast = postprocess->get("ast");
    const json::Value* model = ast != nullptr ? ast->get("model") : nullptr;
    const schema::Schema* schema =
        model != nullptr && model->is_string() ? registry.find(model->as_string()) : nullptr;
    if (schema == nullptr) return;
    std::optional<gql::QueryNode> root;
    try {
        root = parse_ast_json(*ast);
    } catch (const Error&) {
        return;  // not a record the planner made: nothing is known to have been kept
    }
    strip_async_fields(items, *root, *schema);
}

}  // namespace quillmoor::computes
