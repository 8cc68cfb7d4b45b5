// plan_query, plan_count, plan_exists, plan_aggregate: the read commands of a
// query text or of a model; resolve_page, plan_query_with_count,
// restore_sort_order, sorts_by_relation: paging and ordering of lists.
#include "command/cmd.hpp"
#include "command/page.hpp"
#include "command/query.hpp"
#include "convert.hpp"
#include "gql/query_node.hpp"
#include "methods/common.hpp"
#include "methods/methods.hpp"
#include "permission/access.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kPlanQueryParams[] = {{"gql"}, {"params", false}, {"ctx", false}};
constexpr Param kPlanCountParams[] = {{"model"}, {"filter", false}};
constexpr Param kPlanExistsParams[] = {{"model"}, {"condition", false}};
constexpr Param kPlanAggregateParams[] = {{"model"}, {"pipeline"}};
constexpr Param kResolvePageParams[] = {{"gql"}, {"params", false}};
constexpr Param kPlanWithCountParams[] = {{"gql"}, {"params", false}, {"ctx", false}, {"total", false}};
constexpr Param kRestoreSortOrderParams[] = {{"items"}, {"ids"}, {"sort", false}};
constexpr Param kSortsByRelationParams[] = {{"sort", false}};

// The query is parsed and its model looked up before the context and the
// parameters are read.
Ref plan_query(RegistryObject& self, Args& args) {
    // The root node's name picks the model's schema, and the whole schema registry is passed on
    // beside it; this order of reads matches plan_query_with_count and process_node.
    gql::QueryNode root = self.state.parses.parse(args.text(0));
    const schema::Schema& schema = self.state.schemas.get(root.name);
    const CallContext ctx(args.json(2));
    // params is bound as a non-const reference, so command::plan_query is handed the converted
    // argument itself and not a separate copy made here.
    json::Value& params = *args.json(1);
    return from_json(command::plan_query(root, schema, params, self.state.schemas,
                                         ctx.get()));
}

// plan_count, plan_exists and plan_aggregate name their model directly, so no query text is
// parsed; the optional second argument is passed on as the pointer args.json returns.
Ref plan_count(RegistryObject& self, Args& args) {
    const schema::Schema& schema = self.state.schemas.get(args.text(0));
    return from_json(command::plan_count(schema, args.json(1)));
}

Ref plan_exists(RegistryObject& self, Args& args) {
    const schema::Schema& schema = self.state.schemas.get(args.text(0));
    return from_json(command::plan_exists(schema, args.json(1)));
}

Ref plan_aggregate(RegistryObject& self, Args& args) {
    const schema::Schema& schema = self.state.schemas.get(args.text(0));
    return from_json(command::plan_aggregate(schema, args.json(1)));
}

// Paging needs only the parsed query and the params: no schema is looked up, and the resolved page
// is turned into JSON by command::page_to_json before conversion.
Ref resolve_page(RegistryObject& self, Args& args) {
    const gql::QueryNode root = self.state.parses.parse(args.text(0));
    return from_json(command::page_to_json(command::resolve_page(root, *args.json(1))));
}

// Read in the order of plan_query; `total` is converted with the text.
Ref plan_query_with_count(RegistryObject& self, Args& args) {
    // The only difference from plan_query is args.real(3), an optional double that is empty when
    // the caller gives no total.
    gql::QueryNode root = self.state.parses.parse(args.text(0));
    const schema::Schema& schema = self.state.schemas.get(root.name);
    const CallContext ctx(args.json(2));
    json::Value& params = *args.json(1);
    return from_json(command::plan_query_with_count(root, schema, params, self.state.schemas,
                                                    ctx.get(), args.real(3)));
}

// items is reordered in place by command::restore_sort_order and then moved into the {"items":
// ...} object. Both items and ids are read with as_array, so each must hold an array.
Ref restore_sort_order(RegistryObject&, Args& args) {
    json::Value& items = *args.json(0);
    const json::Value& ids = *args.json(1);
    command::restore_sort_order(items.as_array(), ids.as_array(), args.json(2));
    json::Object out;
    out.set("items", std::move(items));
    return from_json(json::Value(std::move(out)));
}

Ref sorts_by_relation(RegistryObject&, Args& args) {
    // Ref::borrow adds a reference to the shared True or False object, which the interpreter then
    // receives as a new reference.
    return Ref::borrow(command::sorts_by_relation(args.json(0)) ? Py_True : Py_False);
}

// Each entry gives the Python name, the access mode, the parameter array, a docstring and the
// function. All of these are Shared; register in schema.cpp is the only method in these files
// declared Exclusive.
constexpr Method kPlanQuery{"plan_query", Access::Shared, kPlanQueryParams, "", plan_query};
constexpr Method kPlanCount{"plan_count", Access::Shared, kPlanCountParams, "", plan_count};
constexpr Method kPlanExists{"plan_exists", Access::Shared, kPlanExistsParams, "", plan_exists};
constexpr Method kPlanAggregate{"plan_aggregate", Access::Shared, kPlanAggregateParams, "",
                                plan_aggregate};
constexpr Method kResolvePage{"resolve_page", Access::Shared, kResolvePageParams, "",
                              resolve_page};
constexpr Method kPlanQueryWithCount{
    "plan_query_with_count", Access::Shared, kPlanWithCountParams,
    "列表 + total；`total` 由 Host 执行 `countCommand` 后回喂，用于算 `hasMore`",
    plan_query_with_count};
constexpr Method kRestoreSortOrder{"restore_sort_order", Access::Shared, kRestoreSortOrderParams,
                                   "两阶段查询后按阶段一 `_id` 顺序重排，返回 `{items}`",
                                   restore_sort_order};
constexpr Method kSortsByRelation{"sorts_by_relation", Access::Shared, kSortsByRelationParams, "",
                                  sorts_by_relation};

}  // namespace

// Called once from registry_methods while the shared method table is first built.
void add_query_methods(MethodTable& table) {
    table.add<kPlanQuery>();
    table.add<kPlanCount>();
    table.add<kPlanExists>();
    table.add<kPlanAggregate>();
    table.add<kResolvePage>();
    table.add<kPlanQueryWithCount>();
    table.add<kRestoreSortOrder>();
    table.add<kSortsByRelation>();
}

}  // namespace quillmoor::py::methods
