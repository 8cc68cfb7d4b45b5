// schema_from_rows and merge_schema: model definitions derived from a
// database catalogue, and hand-written overlays laid over definitions.
#include "convert.hpp"
#include "dialect/introspect.hpp"
#include "dialect/ir.hpp"
#include "dialect/schema_merge.hpp"
#include "methods/methods.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kFromRowsParams[] = {{"rows"}, {"backend"}};
constexpr Param kMergeParams[] = {{"base"}, {"overlay"}};

Ref schema_from_rows(RegistryObject&, Args& args) {
    // The back end only has to be known; it is judged before the rows are
    // converted and does not change the result.
    dialect::parse_backend(args.text(1));
    const json::Value* rows = args.json(0);
    return from_json(json::Value(dialect::schema_from_rows(rows ? *rows : json::Value())));
}

// A definition list argument: anything but an array counts as an empty list.
json::Array take_list(json::Value* value) {
    return value && value->is_array() ? std::move(value->as_array()) : json::Array();
}

Ref merge_schema(RegistryObject&, Args& args) {
    json::Array base = take_list(args.json(0));
    json::Array overlay = take_list(args.json(1));
    return from_json(json::Value(dialect::merge_schema(std::move(base), std::move(overlay))));
}

constexpr Method kSchemaFromRows{"schema_from_rows", Access::Shared, kFromRowsParams, "",
                                 schema_from_rows};
constexpr Method kMergeSchema{"merge_schema", Access::Shared, kMergeParams, "", merge_schema};

}  // namespace

void add_introspect_methods(MethodTable& table) {
    table.add<kSchemaFromRows>();
    table.add<kMergeSchema>();
}

}  // namespace quillmoor::py::methods
