// plan_insert, plan_insert_many, plan_update, plan_update_many, plan_remove,
// plan_archive_docs, plan_upsert: write commands. Inserts also hand back the
// documents as they will read after defaults and synchronous computed fields;
// updates and removals of creator-only models may first ask the Host for a
// probe.
#include <optional>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "methods/common.hpp"
#include "methods/methods.hpp"
#include "permission/access.hpp"
#include "registry.hpp"
#include "write/insert.hpp"
#include "write/remove.hpp"
#include "write/update.hpp"
#include "write/upsert.hpp"

namespace quillmoor::py::methods {

namespace {

using permission::RequestContext;

// The position of each name is the index the method reads it by: model is text(0), data json(1),
// now integer(2), new_id text(3), ctx json(4).
constexpr Param kPlanInsertParams[] = {
    {"model"}, {"data", false}, {"now", false}, {"new_id", false}, {"ctx", false}};

Ref plan_insert(RegistryObject& self, Args& args) {
    // Held for the whole call: the computed-field callbacks run meanwhile.
    const schema::SchemaPtr schema = self.state.schemas.get_shared(args.text(0));
    const CallContext ctx(args.json(4));
    json::Value* data = args.json(1);
    CallbackTable::Host host(self.state.callbacks);
    // now and new_id come from the caller, and the callback host lets write::plan_insert call the
    // computed-field functions registered on this Registry.
    return from_json(write::plan_insert(*schema, ctx.get(), take(data), args.integer(2),
                                        args.text(3), &host));
}

constexpr Param kPlanInsertManyParams[] = {
    {"model"}, {"docs", false}, {"now", false}, {"new_ids", false}, {"ctx", false}};

Ref plan_insert_many(RegistryObject& self, Args& args) {
    // Nothing to insert plans nothing, before the model is even looked up.
    json::Value* docs = args.json(1);
    // A missing docs argument, a non-array or an empty list all return write::no_inserts(), so
    // even an unknown model name succeeds in these cases.
    if (docs == nullptr || !docs->is_array() || docs->as_array().empty())
        return from_json(write::no_inserts());

    const schema::SchemaPtr schema = self.state.schemas.get_shared(args.text(0));
    const CallContext ctx(args.json(4));
    const std::vector<std::string_view> new_ids = string_elements(args.json(3));
    CallbackTable::Host host(self.state.callbacks);
    // The array is moved out of the converted argument into the plan, so docs must not be read
    // after this call.
    return from_json(write::plan_insert_many(*schema, ctx.get(), std::move(docs->as_array()),
                                             args.integer(2), new_ids, &host));
}

constexpr Param kPlanUpdateParams[] = {
    {"model"}, {"condition", false}, {"data", false}, {"options", false}, {"now", false},
    {"ctx", false}, {"probe_found", false}, {"probe_doc", false}};

// Unlike plan_insert, a plain reference to the schema is kept here, since no callback host is
// handed to write::plan_update.
Ref plan_update(RegistryObject& self, Args& args) {
    const schema::Schema& schema = self.state.schemas.get(args.text(0));
    const CallContext ctx(args.json(5));
    json::Value condition = take(args.json(1));
    // args.flag(6) is an optional bool and probe_doc is optional, so a first call without them and
    // a later call carrying the Host's probe result both reach write::plan_update through the same
    // path.
    const write::ProbeOutcome probe = write::probe_outcome(args.flag(6), args.json(7));
    json::Value data = take(args.json(2));
    json::Value options = take(args.json(3));
    return from_json(write::plan_update(schema, ctx.get(), std::move(condition),
                                        std::move(data), std::move(options), args.integer(4),
                                        probe));
}

constexpr Param kPlanUpdateManyParams[] = {
    {"model"}, {"condition", false}, {"data", false}, {"now", false}, {"ctx", false}};

// There is no probe_found or probe_doc parameter here, so write::plan_update_many always plans
// without a probe outcome.
Ref plan_update_many(RegistryObject& self, Args& args) {
    const schema::Schema& schema = self.state.schemas.get(args.text(0));
    const CallContext ctx(args.json(4));
    json::Value condition = take(args.json(1));
    json::Value data = take(args.json(2));
    return from_json(write::plan_update_many(schema, ctx.get(), std::move(condition),
                                             std::move(data), args.integer(3)));
}

constexpr Param kPlanRemoveParams[] = {
    {"model"}, {"condition", false}, {"ctx", false}, {"probe_found", false}, {"probe_doc", false}};

Ref plan_remove(RegistryObject& self, Args& args) {
    const schema::Schema& schema = self.state.schemas.get(args.text(0));
    const CallContext ctx(args.json(2));
    json::Value condition = take(args.json(1));
    const write::ProbeOutcome probe = write::probe_outcome(args.flag(3), args.json(4));
    // find returns a pointer, so the removal is planned whether or not an archive schema named
    // from the model exists; the result of find is passed on unchanged.
    const schema::Schema* archive = self.state.schemas.find(write::archive_name(args.text(0)));
    return from_json(
        write::plan_remove(schema, archive, ctx.get(), std::move(condition), probe));
}

constexpr Param kPlanArchiveDocsParams[] = {{"model"}, {"docs", false}, {"now", false}};

Ref plan_archive_docs(RegistryObject& self, Args& args) {
    // Unlike plan_remove, the archive schema is looked up with get, so this method always needs
    // one. A missing or non-array docs argument leaves items empty.
    const schema::Schema& archive = self.state.schemas.get(write::archive_name(args.text(0)));
    json::Value* docs = args.json(1);
    json::Array items;
    if (docs != nullptr && docs->is_array()) items = std::move(docs->as_array());
    return from_json(write::plan_archive_docs(archive, std::move(items), args.integer(2)));
}

constexpr Param kPlanUpsertParams[] = {
    {"model"}, {"condition", false}, {"data", false}, {"options", false}, {"now", false},
    {"new_id", false}, {"ctx", false}};

// data and condition are taken as owned values, while options stays a pointer into the converted
// arguments, so an absent options argument reaches write::plan_upsert as it is.
Ref plan_upsert(RegistryObject& self, Args& args) {
    const schema::Schema& schema = self.state.schemas.get(args.text(0));
    const CallContext ctx(args.json(6));
    json::Value data = take(args.json(2));
    const json::Value* options = args.json(3);
    json::Value condition = take(args.json(1));
    return from_json(write::plan_upsert(schema, ctx.get(), std::move(condition),
                                        std::move(data), options, args.integer(4),
                                        args.text(5)));
}

// Every write method is declared Shared.
constexpr Method kPlanInsert{"plan_insert", Access::Shared, kPlanInsertParams,
                             "生成插入命令；`now` / `new_id` 由 Host 提供（core 无时钟与随机源）",
                             plan_insert};
constexpr Method kPlanInsertMany{"plan_insert_many", Access::Shared, kPlanInsertManyParams,
                                 "批量插入命令；`new_ids` 按需消费（仅无 `_id` 的文档取用）",
                                 plan_insert_many};
constexpr Method kPlanUpdate{
    "plan_update", Access::Shared, kPlanUpdateParams,
    "更新一条（findOneAndUpdate + returnDocument AFTER）。\n\n"
    "creator 写权限需探针时返回 `{\"needsProbe\": cmd}`；Host 执行探针后携\n"
    "`probe_found`（True/False）与 `probe_doc` 重入即得 `{\"command\": cmd}`。",
    plan_update};
constexpr Method kPlanUpdateMany{"plan_update_many", Access::Shared, kPlanUpdateManyParams,
                                 "批量更新（guest / 无写授权直接拒绝，不走 creator 探针）",
                                 plan_update_many};
constexpr Method kPlanRemove{
    "plan_remove", Access::Shared, kPlanRemoveParams,
    "删除计划：归档表存在时返回 findCommand（Host 取源文档后调 planArchiveDocs）+\n"
    "deleteCommand。creator 探针语义同 planUpdate。",
    plan_remove};
constexpr Method kPlanArchiveDocs{
    "plan_archive_docs", Access::Shared, kPlanArchiveDocsParams,
    "归档文档命令：源文档补 `deletedAt` 后批量写入 `<collection>_deleted`", plan_archive_docs};
constexpr Method kPlanUpsert{"plan_upsert", Access::Shared, kPlanUpsertParams,
                             "显式条件 upsert；`new_id` 仅在需生成 `_id` 时被使用", plan_upsert};

}  // namespace

// Called once from registry_methods, after the schema, callback, compute, plan, permission and
// dialect groups.
void add_write_methods(MethodTable& table) {
    table.add<kPlanInsert>();
    table.add<kPlanInsertMany>();
    table.add<kPlanUpdate>();
    table.add<kPlanUpdateMany>();
    table.add<kPlanRemove>();
    table.add<kPlanArchiveDocs>();
    table.add<kPlanUpsert>();
}

}  // namespace quillmoor::py::methods
