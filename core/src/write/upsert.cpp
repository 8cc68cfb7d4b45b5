/*
 * Turns a condition and data into one findOneAndUpdate with upsert true. Permission checks run
 * first. The data is then reduced to writable fields, and upsert_split divides it into members
 * written on every match ("$set") and members written only on insert ("$setOnInsert"). The
 * caller's user id is added to the insert-only part as the creator. No probe runs, so a caller let
 * in only by the creator rule has the condition confined to their own documents.
 */
#include "write/upsert.hpp"

#include <optional>
#include <string>
#include <utility>

#include "error.hpp"
#include "json/helpers.hpp"
#include "write/insert.hpp"
#include "write/update.hpp"

namespace quillmoor::write {

namespace {

using permission::CreatorMode;
using permission::RequestContext;

constexpr std::string_view kNoWriteAccess = "无写入权限";

// No options, or options without "returnNew", mean the document after the write is returned; a
// present value that is not truthy, such as false, selects "before".
bool return_new(const json::Value* options) {
    const json::Value* flag = options ? options->get("returnNew") : nullptr;
    return flag == nullptr || json::is_truthy(*flag);
}

json::Object upsert_options(bool after) {
    json::Object options;
    options.set("returnDocument", after ? "after" : "before");
    options.set("upsert", true);
    return options;
}

}  // namespace

UpsertSplit upsert_split(const schema::Schema& schema, json::Value data,
                         const json::Value& condition, std::string_view identifier,
                         std::int64_t now) {
    UpsertSplit out;
    if (json::Object* members = data.if_object()) out.set = std::move(*members);

    // A given "_id" is always removed from "$set", so a matched document's identifier is never
    // rewritten. A non-blank one moves to the insert-only members, and a blank one is dropped.
    if (json::Value* id = out.set.find("_id")) {
        if (json::is_truthy_trimmed(*id)) out.on_insert.set("_id", std::move(*id));
        out.set.erase("_id");
    } else if (!schema.id_prefix.empty()) {
        const json::Value* named = condition.get("_id");
        if (named == nullptr || !json::is_truthy(*named))
            out.on_insert.set("_id", std::string(identifier));
    }

    // "createdAt" is taken out even for models without timestamps; there it is simply discarded,
    // since only the timestamped branch below puts it back.
    std::optional<json::Value> created;
    if (json::Value* given = out.set.find("createdAt")) {
        created = std::move(*given);
        out.set.erase("createdAt");
    }
    if (schema.timestamps) {
        out.set.set("updatedAt", now);
        out.on_insert.set("createdAt", created ? std::move(*created) : json::Value(now));
    }
    return out;
}

json::Value plan_upsert(const schema::Schema& schema, const RequestContext* ctx,
                        json::Value condition, json::Value data, const json::Value* options,
                        std::int64_t now, std::string_view new_id) {
    bool owner_only = false;
    if (ctx != nullptr) {
        if (!permission::can_write(schema, ctx)) fail(kNoWriteAccess);
        // Let in only as a possible creator, with no probe to show whose
        // document the condition matches: confined to the caller's own.
        owner_only = !permission::check_rules(ctx, schema.write, CreatorMode::Deny);
        // The owner condition needs a user id. An absent or empty one is refused here rather than
        // building a filter on an empty creator.
        if (owner_only && (!ctx->user_id || ctx->user_id->empty())) fail(kNoWriteAccess);
    }

    json::Value writable = permission::filter_writable_data(schema, ctx, std::move(data));
    // Checked on the filtered data, so a "createdBy" the caller may not write does not count as
    // given, and the caller's id is still recorded on insert.
    const bool creator_given = writable.get("createdBy") != nullptr;
    UpsertSplit split = upsert_split(schema, std::move(writable), condition, new_id, now);
    // The creator is the caller, recorded once on insert; data that sets
    // "createdBy" itself keeps it in "$set" and gets no second write of it.
    if (ctx != nullptr && ctx->user_id && records_creator(schema) && !creator_given)
        split.on_insert.set("createdBy", *ctx->user_id);

    json::Object update;
    update.set("$set", std::move(split.set));
    if (!split.on_insert.empty()) update.set("$setOnInsert", std::move(split.on_insert));

    // Applied only after upsert_split has read the caller's own condition. Wrapping it first would
    // hide a top-level "_id" under "$and", and a model with an idPrefix would then be given a
    // fresh identifier as well.
    if (owner_only) condition = owned_by(std::move(condition), *ctx->user_id);
    json::Object out;
    out.set("command", find_one_and_update_command(schema, std::move(condition), std::move(update),
                                                   upsert_options(return_new(options))));
    return out;
}

}  // namespace quillmoor::write
