// register, has, list: the schema registry of one Registry.
#include "convert.hpp"
#include "methods/methods.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

// A definition is required, so register_definition dereferences args.json(0) directly.
constexpr Param kRegisterParams[] = {{"defn"}};
constexpr Param kHasParams[] = {{"name"}};

// Returns None on success; it is the only method in these files declared Exclusive, because it
// changes the schema registry that the Shared methods read.
Ref register_definition(RegistryObject& self, Args& args) {
    self.state.schemas.register_definition(*args.json(0));
    return Ref::borrow(Py_None);
}

Ref has(RegistryObject& self, Args& args) {
    return Ref::borrow(self.state.schemas.has(args.text(0)) ? Py_True : Py_False);
}

// Returns a Python list of str built from the registry's model names.
Ref list(RegistryObject& self, Args&) {
    return str_list(self.state.schemas.names());
}

constexpr Method kRegister{
    "register", Access::Exclusive, kRegisterParams,
    "注册 schema（自动派生 `<Name>Deleted` 归档表；`timestamps` 非 false 时补时间戳字段）",
    register_definition};
constexpr Method kHas{"has", Access::Shared, kHasParams, "", has};
constexpr Method kList{"list", Access::Shared, {}, "", list};

}  // namespace

void add_schema_methods(MethodTable& table) {
    table.add<kRegister>();
    table.add<kHas>();
    table.add<kList>();
}

}  // namespace quillmoor::py::methods
