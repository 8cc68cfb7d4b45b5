// can_read, can_write, readable_fields, writable_fields, readable_relations,
// should_inject_owner, filter_writable_data, merge_owner_condition: the access
// decisions for one model and one request context.
#include "convert.hpp"
#include "methods/common.hpp"
#include "methods/methods.hpp"
#include "permission/access.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

using permission::RequestContext;

// The model is required; ctx and the third argument are optional.
constexpr Param kModelParams[] = {{"model"}, {"ctx", false}};
constexpr Param kConditionParams[] = {{"model"}, {"ctx", false}, {"condition", false}};
constexpr Param kDataParams[] = {{"model"}, {"ctx", false}, {"data", false}};

// The model named by the first argument (looked up before anything else is
// judged) and the caller described by the second.
struct Subject {
    // Members initialise in declaration order, and schema is declared before context, so the model
    // lookup fails before ctx is ever parsed.
    Subject(RegistryObject& self, Args& args)
        : schema(self.state.schemas.get(args.text(0))), context(args.json(1)) {}

    const RequestContext* ctx() const { return context.get(); }

    // A reference to the registered schema, not a copy.
    const schema::Schema& schema;
    CallContext context;
};

// True and False are interpreter singletons, so a borrowed reference is returned.
Ref boolean(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

// A name set as a list sorted by bytes; an unrestricted set is None.
Ref name_list(permission::NameSet names) {
    // An empty NameSet means no restriction and becomes None. A present but empty set still
    // becomes an empty list.
    if (!names) return Ref::borrow(Py_None);
    return str_list(permission::sorted_names(std::move(*names)));
}

// Each of the six methods from here on builds a Subject and passes its schema and context to the
// permission function of the same name. With no ctx, the context pointer is null.
Ref can_read(RegistryObject& self, Args& args) {
    const Subject s(self, args);
    return boolean(permission::can_read(s.schema, s.ctx()));
}

Ref can_write(RegistryObject& self, Args& args) {
    const Subject s(self, args);
    return boolean(permission::can_write(s.schema, s.ctx()));
}

Ref readable_fields(RegistryObject& self, Args& args) {
    const Subject s(self, args);
    return name_list(permission::readable_fields(s.schema, s.ctx()));
}

Ref writable_fields(RegistryObject& self, Args& args) {
    const Subject s(self, args);
    return name_list(permission::writable_fields(s.schema, s.ctx()));
}

Ref readable_relations(RegistryObject& self, Args& args) {
    const Subject s(self, args);
    return name_list(permission::readable_relations(s.schema, s.ctx()));
}

Ref should_inject_owner(RegistryObject& self, Args& args) {
    const Subject s(self, args);
    return boolean(permission::should_inject_owner(s.schema, s.ctx()));
}

// An omitted condition reaches merge_owner_condition as an empty optional, not JSON null. An empty
// result comes back as None.
Ref merge_owner_condition(RegistryObject& self, Args& args) {
    const Subject s(self, args);
    std::optional<json::Value> condition;
    if (json::Value* given = args.json(2)) condition = std::move(*given);
    std::optional<json::Value> merged =
        permission::merge_owner_condition(s.schema, s.ctx(), std::move(condition));
    return merged ? from_json(*merged) : Ref::borrow(Py_None);
}

Ref filter_writable_data(RegistryObject& self, Args& args) {
    const Subject s(self, args);
    json::Value* data = args.json(2);
    // With no data given, None is returned before any permission is checked. Otherwise the data is
    // moved in and the filtered result is converted.
    if (data == nullptr) return Ref::borrow(Py_None);
    return from_json(permission::filter_writable_data(s.schema, s.ctx(), std::move(*data)));
}

constexpr Method kCanRead{"can_read", Access::Shared, kModelParams, "", can_read};
constexpr Method kCanWrite{"can_write", Access::Shared, kModelParams, "", can_write};
constexpr Method kReadableFields{"readable_fields", Access::Shared, kModelParams, "",
                                 readable_fields};
constexpr Method kWritableFields{"writable_fields", Access::Shared, kModelParams, "",
                                 writable_fields};
constexpr Method kReadableRelations{"readable_relations", Access::Shared, kModelParams, "",
                                    readable_relations};
constexpr Method kShouldInjectOwner{"should_inject_owner", Access::Shared, kModelParams, "",
                                    should_inject_owner};
constexpr Method kFilterWritableData{"filter_writable_data", Access::Shared, kDataParams, "",
                                     filter_writable_data};
constexpr Method kMergeOwnerCondition{
    "merge_owner_condition", Access::Shared, kConditionParams,
    "非 admin 用户只看自己数据时叠加 owner 条件；无上下文时原样返回", merge_owner_condition};

}  // namespace

// All eight are registered with Shared access, so any number of them may run at once.
void add_permission_methods(MethodTable& table) {
    table.add<kCanRead>();
    table.add<kCanWrite>();
    table.add<kReadableFields>();
    table.add<kWritableFields>();
    table.add<kReadableRelations>();
    table.add<kShouldInjectOwner>();
    table.add<kFilterWritableData>();
    table.add<kMergeOwnerCondition>();
}

}  // namespace quillmoor::py::methods
