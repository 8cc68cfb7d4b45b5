// dialect_translate and restore_rows: planner commands as SQL for a relational
// back end, and nested documents rebuilt from the rows such SQL returns.
#include "convert.hpp"
#include "dialect/ir.hpp"
#include "dialect/row.hpp"
#include "dialect/translate.hpp"
#include "methods/methods.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kTranslateParams[] = {{"backend"}, {"cmd"}};
constexpr Param kRestoreParams[] = {{"shape"}, {"rows"}};

Ref dialect_translate(RegistryObject& self, Args& args) {
    // The back end is judged before the command is converted.
    const dialect::Backend backend = dialect::parse_backend(args.text(0));
    json::Value* cmd = args.json(1);
    return from_json(
        dialect::translate(self.state.schemas, backend, cmd ? std::move(*cmd) : json::Value())
            .to_json());
}

Ref restore_rows(RegistryObject&, Args& args) {
    static const json::Value kNull;
    static const json::Array kNoRows;
    // The whole shape is read before any row is converted or looked at.
    const json::Value* shape = args.json(0);
    const dialect::ShapeReader reader(shape ? *shape : kNull);
    const json::Value* rows = args.json(1);
    const json::Array& list = rows && rows->is_array() ? rows->as_array() : kNoRows;
    return from_json(json::Value(dialect::restore_rows(reader, list)));
}

constexpr Method kDialectTranslate{"dialect_translate", Access::Shared, kTranslateParams, "",
                                   dialect_translate};
constexpr Method kRestoreRows{"restore_rows", Access::Shared, kRestoreParams, "", restore_rows};

}  // namespace

void add_dialect_methods(MethodTable& table) {
    table.add<kDialectTranslate>();
    table.add<kRestoreRows>();
}

}  // namespace quillmoor::py::methods
