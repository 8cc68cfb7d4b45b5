// set_fn, clear_fns: the callbacks behind synchronous computed fields.
#include "methods/methods.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kSetFnParams[] = {{"fn_ref"}, {"callback"}};

// Stores the callback object under the fn_ref text. Like clear_fns it is declared Exclusive, so it
// fails at once while any shared call holds the registry.
Ref set_fn(RegistryObject& self, Args& args) {
    self.state.callbacks.set(std::string(args.text(0)), Ref::borrow(args.object(1)));
    return Ref::borrow(Py_None);
}

// Drops every registered callback; no argument is read.
Ref clear_fns(RegistryObject& self, Args&) {
    self.state.callbacks.clear();
    return Ref::borrow(Py_None);
}

constexpr Method kSetFn{"set_fn", Access::Exclusive, kSetFnParams,
                        "注册同步计算列回调（schema 里 `fn: true` 的 `fnRef`，缺省为计算列名）", set_fn};
constexpr Method kClearFns{"clear_fns", Access::Exclusive, {}, "", clear_fns};

}  // namespace

void add_callback_methods(MethodTable& table) {
    table.add<kSetFn>();
    table.add<kClearFns>();
}

}  // namespace quillmoor::py::methods
