// process_node, prepare_query, async_fn_refs: finishing the documents of a
// read and listing the computed fields the Host evaluates itself.
#include "computes/plan.hpp"
#include "computes/run/prepare.hpp"
#include "computes/run/process.hpp"
#include "convert.hpp"
#include "gql/query_node.hpp"
#include "methods/common.hpp"
#include "methods/methods.hpp"
#include "permission/access.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kProcessNodeParams[] = {{"gql"}, {"doc"}, {"ctx", false}};
constexpr Param kPrepareQueryParams[] = {{"postprocess"}, {"items"}, {"ctx", false}};
constexpr Param kAsyncFnRefsParams[] = {{"model"}, {"ctx", false}};

// The query is parsed and its model looked up before the context and then
// the document are read.
Ref process_node(RegistryObject& self, Args& args) {
    gql::QueryNode root = self.state.parses.parse(args.text(0));
    const schema::SchemaPtr schema = self.state.schemas.get_shared(root.name);
    const CallContext ctx(args.json(2));
    json::Value& doc = *args.json(1);  // required, so always present
    CallbackTable::Host host(self.state.callbacks);
    computes::process_document(doc, root, *schema, self.state.schemas, ctx.get(),
                               &host);
    json::Object out;
    out.set("doc", std::move(doc));
    return from_json(json::Value(std::move(out)));
}

// The context first, then the items, then the record.
Ref prepare_query(RegistryObject& self, Args& args) {
    const CallContext ctx(args.json(2));
    json::Array& items = args.json(1)->as_array();
    const json::Value* postprocess = args.json(0);
    CallbackTable::Host host(self.state.callbacks);
    return from_json(computes::prepare_query(postprocess, std::move(items), self.state.schemas,
                                             ctx.get(), &host));
}

Ref async_fn_refs(RegistryObject& self, Args& args) {
    const schema::Schema& schema = self.state.schemas.get(args.text(0));
    const CallContext ctx(args.json(1));
    const computes::ComputePlan plan = computes::build_compute_plan(schema);
    return str_list(computes::async_fn_refs(plan, schema, ctx.get()));
}

constexpr Method kProcessNode{
    "process_node", Access::Shared, kProcessNodeParams,
    "逐条后处理文档（默认值 → 同步 fn → 递归下钻 → 权限裁剪），返回 `{doc}`", process_node};
constexpr Method kPrepareQuery{"prepare_query", Access::Shared, kPrepareQueryParams,
                               "finalize 第一阶段：逐条 `process_node`，返回 `{items, fnRefs}`",
                               prepare_query};
constexpr Method kAsyncFnRefs{
    "async_fn_refs", Access::Shared, kAsyncFnRefsParams,
    "需由 Host 异步执行的计算列 `fn_ref` 列表（已按 `comp.read` 权限过滤）", async_fn_refs};

}  // namespace

void add_result_methods(MethodTable& table) {
    table.add<kProcessNode>();
    table.add<kPrepareQuery>();
    table.add<kAsyncFnRefs>();
}

}  // namespace quillmoor::py::methods
