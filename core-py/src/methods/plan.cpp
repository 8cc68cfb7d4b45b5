// build_pipeline: the tokens, syntax tree, stages and projection of a query.
#include "convert.hpp"
#include "methods/methods.hpp"
#include "pipeline/build.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kBuildPipelineParams[] = {{"gql"}, {"params", false}, {"ctx", false}};

Ref build_pipeline(RegistryObject& self, Args& args) {
    return from_json(pipeline::build_pipeline(args.text(0), args.json(1), self.state.schemas,
                                              args.json(2)));
}

constexpr Method kBuildPipeline{
    "build_pipeline", Access::Shared, kBuildPipelineParams,
    "解析 GQL 并构建 pipeline / projection，返回 `{tokens, ast, pipeline, projection}`",
    build_pipeline};

}  // namespace

void add_plan_methods(MethodTable& table) { table.add<kBuildPipeline>(); }

}  // namespace quillmoor::py::methods
