// plan_mutation: a document with the related documents nested in it, as an
// ordered list of write steps the Host runs one after another.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "methods/common.hpp"
#include "methods/methods.hpp"
#include "permission/access.hpp"
#include "registry.hpp"
#include "write/mutation.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kPlanMutationParams[] = {
    {"model"}, {"data", false}, {"now", false}, {"new_ids", false}, {"ctx", false}};

Ref plan_mutation(RegistryObject& self, Args& args) {
    const schema::Schema& root = self.state.schemas.get(args.text(0));
    const CallContext ctx(args.json(4));
    const std::vector<std::string_view> new_ids = string_elements(args.json(3));
    json::Value* data = args.json(1);
    return from_json(write::plan_mutation(self.state.schemas, root,
                                          data ? std::move(*data) : json::Value(),
                                          ctx.get(), args.integer(2), new_ids));
}

constexpr Method kPlanMutation{
    "plan_mutation", Access::Shared, kPlanMutationParams,
    "mutation 规划：展开为有序步骤序列 `{steps: [{model, command}]}`，\n"
    "父子依赖用 `{{step.<N>._id}}` 占位符表达，由 Host 依次执行并回填",
    plan_mutation};

}  // namespace

void add_mutation_methods(MethodTable& table) { table.add<kPlanMutation>(); }

}  // namespace quillmoor::py::methods
