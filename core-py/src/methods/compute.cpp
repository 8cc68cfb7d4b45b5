// apply_write_defaults: defaults and synchronous computed fields of a document.
#include "computes/sync.hpp"
#include "convert.hpp"
#include "methods/methods.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kApplyWriteDefaultsParams[] = {{"model"}, {"doc"}};

Ref apply_write_defaults(RegistryObject& self, Args& args) {
    // Holding the schema keeps it alive for the whole call, whatever the
    // callbacks do meanwhile.
    const schema::SchemaPtr schema = self.state.schemas.get_shared(args.text(0));
    json::Value* doc = args.json(1);  // required, so always present
    CallbackTable::Host host(self.state.callbacks);
    return from_json(computes::apply_defaults_and_computes(std::move(*doc), *schema, &host));
}

constexpr Method kApplyWriteDefaults{
    "apply_write_defaults", Access::Shared, kApplyWriteDefaultsParams,
    "写路径结果回喂：对 findOneAndUpdate 返回文档补默认值 / 同步计算列\n"
    "按插入时同样的规则补齐缺失或为 null 的字段并依序运行同步计算列，返回处理后的文档（不包装）。",
    apply_write_defaults};

}  // namespace

void add_compute_methods(MethodTable& table) { table.add<kApplyWriteDefaults>(); }

}  // namespace quillmoor::py::methods
