// schema_datasource, resolve_datasource: where a schema's documents live;
// plan_federated, merge_federated: queries across data sources.
#include "convert.hpp"
#include "federation/datasource.hpp"
#include "federation/merge.hpp"
#include "federation/plan.hpp"
#include "gql/query_node.hpp"
#include "methods/common.hpp"
#include "methods/methods.hpp"
#include "permission/access.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kSchemaDatasourceParams[] = {{"schema_name"}};
// A param marked false is optional, and args.json gives null for it when omitted.
constexpr Param kResolveDatasourceParams[] = {{"schema_name"}, {"config", false}};
constexpr Param kPlanFederatedParams[] = {{"gql"}, {"params", false}, {"ctx", false}};
constexpr Param kMergeFederatedParams[] = {{"plan"}, {"results"}};

// None for an absent name; otherwise the name is turned into a Python str by from_json.
Ref text_or_none(const std::optional<std::string>& text) {
    if (!text) return Ref::borrow(Py_None);
    return from_json(json::Value(*text));
}

// The model's declared datasource name, or None when the schema declares none.
Ref schema_datasource(RegistryObject& self, Args& args) {
    return text_or_none(self.state.schemas.get(args.text(0)).datasource);
}

Ref resolve_datasource(RegistryObject& self, Args& args) {
    const schema::Schema& schema = self.state.schemas.get(args.text(0));
    // config is optional, so resolve_datasource may be handed null; the chosen kind is returned as
    // its name.
    const federation::SourceKind kind = federation::resolve_datasource(schema, args.json(1));
    return from_json(json::Value(federation::kind_name(kind)));
}

// Read in the order of plan_query: the query and its model, the context,
// then the parameters.
Ref plan_federated(RegistryObject& self, Args& args) {
    // The query text goes through state.parses, not gql::parse_query as in inject_depends. The
    // name of the root node selects the model.
    gql::QueryNode root = self.state.parses.parse(args.text(0));
    const schema::Schema& schema = self.state.schemas.get(root.name);
    // The context is parsed before params is read. An omitted ctx leaves ctx.get() null.
    const CallContext ctx(args.json(2));
    json::Value& params = *args.json(1);
    return from_json(federation::plan_federated(root, schema, params, self.state.schemas,
                                                ctx.get()));
}

// The results list must hold one entry per source of the plan, in the plan's order and of the same
// length.
Ref merge_federated(RegistryObject&, Args& args) {
    const json::Value& plan = *args.json(0);
    json::Array& results = args.json(1)->as_array();
    return from_json(json::Value(federation::merge_federated(plan, results)));
}

constexpr Method kSchemaDatasource{"schema_datasource", Access::Shared, kSchemaDatasourceParams,
                                   "schema 声明的数据源名（未声明 → `None`，语义为 `default`）",
                                   schema_datasource};
constexpr Method kResolveDatasource{
    "resolve_datasource", Access::Shared, kResolveDatasourceParams,
    "解析 schema 绑定的数据源 kind（`\"mongo\"` / `\"mysql\"` / `\"postgres\"` / `\"sqlite\"`）\n\n"
    "`config` 形状：`{ \"sources\": { \"<name>\": \"<kind>\" } }`；`None` → 单源 Mongo。",
    resolve_datasource};
constexpr Method kPlanFederated{
    "plan_federated", Access::Shared, kPlanFederatedParams,
    "生成联邦计划：按 `Schema.datasource` 把一条 GQL 拆成\n"
    "「各源命令序列 + 内存 join 边」；Host 逐源执行命令后调 `merge_federated`\n\n"
    "返回 `{v, kind:\"federated\", root, sources, join, postprocess, degraded}`；\n"
    "单源（无跨源关系）时 `sources` 仅根单元、`join.edges` 为空。",
    plan_federated};
constexpr Method kMergeFederated{
    "merge_federated", Access::Shared, kMergeFederatedParams,
    "合并各源结果 → 嵌套文档数组；`results` 必须与 `plan[\"sources\"]` **同序同长**",
    merge_federated};

}  // namespace

// All four are Shared, so they may run together with other shared calls but fail at once while an
// exclusive method holds the registry.
void add_federation_methods(MethodTable& table) {
    table.add<kSchemaDatasource>();
    table.add<kResolveDatasource>();
    table.add<kPlanFederated>();
    table.add<kMergeFederated>();
}

}  // namespace quillmoor::py::methods
