// inject_depends, strip_dep_injected, strip_query: the relation data that
// asynchronous computed fields need, added to a query and removed from its
// results again.
#include "computes/inject.hpp"
#include "computes/run/prepare.hpp"
#include "convert.hpp"
#include "gql/query_node.hpp"
#include "methods/methods.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kInjectDependsParams[] = {{"gql"}};
constexpr Param kStripDepInjectedParams[] = {{"inject_info"}, {"items"}};
constexpr Param kStripQueryParams[] = {{"postprocess"}, {"items"}};

// Moves the items out of the argument into a one-member object {items: ...} and converts that.
Ref items_result(json::Value& items) {
    json::Object out;
    out.set("items", std::move(items));
    return from_json(json::Value(std::move(out)));
}

Ref inject_depends(RegistryObject& self, Args& args) {
    // A fresh root from gql::parse_query, which inject_relation_deps receives as a mutable
    // reference.
    gql::QueryNode root = gql::parse_query(args.text(0));
    const schema::Schema& schema = self.state.schemas.get(root.name);
    // The dependencies come from the model's schema alone. Both the changed root and the
    // dependency list go into the result.
    std::vector<computes::RelDep> deps = computes::collect_relation_deps(schema);
    const computes::InjectInfo info = computes::inject_relation_deps(root, deps);

    json::Object out;
    // Room for the three members set below: ast, injectInfo and relDeps.
    out.reserve(3);
    out.set("ast", gql::query_to_json(root));
    out.set("injectInfo", computes::inject_info_to_json(info));
    out.set("relDeps", computes::rel_deps_to_json(deps));
    return from_json(json::Value(std::move(out)));
}

Ref strip_dep_injected(RegistryObject&, Args& args) {
    // Rebuilds the InjectInfo from the JSON that inject_depends returned as injectInfo. Then the
    // injected fields are stripped from the items in place, and the same items are returned.
    const computes::InjectInfo info = computes::inject_info_from_json(args.json(0));
    json::Value& items = *args.json(1);
    computes::strip_injected(items.as_array(), info);
    return items_result(items);
}

Ref strip_query(RegistryObject& self, Args& args) {
    // Like strip_dep_injected, but driven by the postprocess argument, which strip_query receives
    // as a possibly-null pointer, together with the registry's schemas.
    json::Value& items = *args.json(1);
    computes::strip_query(args.json(0), items.as_array(), self.state.schemas);
    return items_result(items);
}

constexpr Method kInjectDepends{"inject_depends", Access::Shared, kInjectDependsParams,
                                "收集关系依赖并注入 AST，返回 `{relDeps, ast, injectInfo}`",
                                inject_depends};
constexpr Method kStripDepInjected{"strip_dep_injected", Access::Shared, kStripDepInjectedParams,
                                   "剥离 asyncFn 依赖注入的字段，返回 `{items}`",
                                   strip_dep_injected};
constexpr Method kStripQuery{"strip_query", Access::Shared, kStripQueryParams,
                             "finalize 第三阶段：剥离 asyncFn 依赖注入的字段，返回 `{items}`",
                             strip_query};

}  // namespace

void add_inject_methods(MethodTable& table) {
    table.add<kInjectDepends>();
    table.add<kStripDepInjected>();
    table.add<kStripQuery>();
}

}  // namespace quillmoor::py::methods
