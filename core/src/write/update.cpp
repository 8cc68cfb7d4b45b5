#include "write/update.hpp"

#include <algorithm>
#include <utility>

#include "error.hpp"
#include "json/helpers.hpp"
#include "write/insert.hpp"

namespace quillmoor::write {

namespace {

using permission::CreatorMode;
using permission::RequestContext;

constexpr std::string_view kNoWriteAccess = "无写入权限";
constexpr std::string_view kNoBulkWriteAccess = "无批量写入权限";
constexpr std::string_view kNoFields = "没有提供要更新的字段";

bool is_operator(std::string_view key) { return !key.empty() && key.front() == '$'; }

bool is_operator_form(const json::Value& data) {
    const json::Object* members = data.if_object();
    return members != nullptr &&
           std::any_of(members->begin(), members->end(),
                       [](const json::Object::Member& m) { return is_operator(m.first); });
}

std::string_view first_segment(std::string_view path) { return path.substr(0, path.find('.')); }

// "$rename" writes the field named by each value; a target the caller may not
// write goes, as does one that names no field at all.
void drop_unwritable_renames(const schema::Schema& schema, const RequestContext* ctx,
                             json::Object& renames) {
    const permission::NameSet writable = permission::writable_fields(schema, ctx);
    json::Object kept;
    kept.reserve(renames.size());
    for (auto& [from, to] : renames) {
        const std::string* target = to.if_string();
        if (target != nullptr && writable->contains(std::string(first_segment(*target))))
            kept.set(std::move(from), std::move(to));
    }
    renames = std::move(kept);
}

void stamp_update(json::Object& update, std::int64_t now) {
    json::Value* set = update.find("$set");
    if (set == nullptr || !set->is_object()) set = &update.set("$set", json::Object{});
    set->as_object().set("updatedAt", now);
}

json::Value operator_update(const schema::Schema& schema, const RequestContext* ctx,
                            json::Object update, std::int64_t now) {
    if (ctx != nullptr) {
        // Every operator names the fields it changes by its members' keys, so
        // each is held to the writable fields like "$set": an "$inc" or an
        // "$unset" must not reach a field the caller may not write either.
        // A plain key beside the operators is a field written as it is, and
        // is held to the same rule. An operator the filter empties goes.
        const permission::NameSet writable = permission::writable_fields(schema, ctx);
        json::Object kept;
        kept.reserve(update.size());
        for (auto& [key, members] : update) {
            if (!is_operator(key)) {
                if (writable->contains(std::string(first_segment(key))))
                    kept.set(std::move(key), std::move(members));
                continue;
            }
            if (members.is_object()) {
                members = permission::filter_writable_data(schema, ctx, std::move(members));
                if (key == "$rename") drop_unwritable_renames(schema, ctx, members.as_object());
                if (members.as_object().empty()) continue;
            }
            kept.set(std::move(key), std::move(members));
        }
        update = std::move(kept);
    }
    if (schema.timestamps) stamp_update(update, now);
    return update;
}

json::Value plain_update(const schema::Schema& schema, const RequestContext* ctx, json::Value data,
                         std::int64_t now, bool require_fields) {
    json::Object fields = writable_document(schema, ctx, std::move(data));
    fields.erase("_id");
    // Checked before the timestamp: a timestamp alone changes nothing.
    if (require_fields && fields.empty()) fail(kNoFields);
    if (schema.timestamps) fields.set("updatedAt", now);
    json::Object update;
    update.set("$set", std::move(fields));
    return update;
}

}  // namespace

ProbeOutcome probe_outcome(std::optional<bool> found, const json::Value* doc) {
    if (!found) return {};
    if (!*found || doc == nullptr || doc->is_null()) return {ProbeState::NotFound, nullptr};
    return {ProbeState::Found, doc};
}

WriteCheck creator_write_check(const schema::Schema& schema, const RequestContext* ctx,
                               const json::Value& condition, std::string_view refusal,
                               const ProbeOutcome& probe) {
    if (ctx == nullptr) return WriteCheck::Allowed;
    if (ctx->is_guest()) fail(refusal);
    if (permission::check_rules(ctx, schema.write, CreatorMode::Deny)) return WriteCheck::Allowed;
    // Only the creator entry is left to grant, and only once the target is
    // known to be the caller's own.
    if (!names_creator(schema.write) || !json::is_truthy(condition)) fail(refusal);
    switch (probe.state) {
        case ProbeState::NotProbed: return WriteCheck::NeedsProbe;
        case ProbeState::NotFound: break;
        case ProbeState::Found:
            if (permission::check_rules(ctx, schema.write, CreatorMode::Document, probe.doc))
                return WriteCheck::AllowedAsCreator;
            break;
    }
    fail(refusal);
}

json::Value probe_request(const schema::Schema& schema, json::Value condition) {
    json::Object projection;
    projection.set("_id", 1);
    projection.set("createdBy", 1);
    json::Object probe;
    probe.set("collection", schema.collection);
    probe.set("filter", std::move(condition));
    probe.set("kind", "findOne");
    probe.set("projection", std::move(projection));
    json::Object out;
    out.set("needsProbe", std::move(probe));
    return out;
}

json::Value owned_by(json::Value condition, const std::string& user_id) {
    json::Object owner;
    owner.set("createdBy", user_id);
    if (!json::is_truthy(condition)) return owner;
    json::Array both;
    both.reserve(2);
    both.emplace_back(std::move(condition));
    both.emplace_back(std::move(owner));
    json::Object out;
    out.set("$and", std::move(both));
    return out;
}

json::Value build_update_document(const schema::Schema& schema, const RequestContext* ctx,
                                  json::Value data, std::int64_t now, bool require_fields) {
    if (is_operator_form(data)) return operator_update(schema, ctx, std::move(data.as_object()), now);
    return plain_update(schema, ctx, std::move(data), now, require_fields);
}

json::Value plan_update(const schema::Schema& schema, const RequestContext* ctx,
                        json::Value condition, json::Value data, json::Value options,
                        std::int64_t now, const ProbeOutcome& probe) {
    switch (creator_write_check(schema, ctx, condition, kNoWriteAccess, probe)) {
        case WriteCheck::NeedsProbe: return probe_request(schema, std::move(condition));
        case WriteCheck::AllowedAsCreator:
            // The probe saw one matching document; the write itself must not
            // reach documents of other users that the condition also matches.
            condition = owned_by(std::move(condition), *ctx->user_id);
            break;
        case WriteCheck::Allowed: break;
    }
    json::Value update = build_update_document(schema, ctx, std::move(data), now, true);

    json::Object merged;
    merged.set("returnDocument", "after");
    if (json::Object* given = options.if_object())
        for (auto& [key, value] : *given) merged.set(std::move(key), std::move(value));

    json::Object out;
    out.set("command", find_one_and_update_command(schema, std::move(condition), std::move(update),
                                                   std::move(merged)));
    return out;
}

json::Value plan_update_many(const schema::Schema& schema, const RequestContext* ctx,
                             json::Value condition, json::Value data, std::int64_t now) {
    if (ctx != nullptr) {
        if (ctx->is_guest() || !permission::check_rules(ctx, schema.write, CreatorMode::Assume))
            fail(kNoBulkWriteAccess);
        if (!permission::check_rules(ctx, schema.write, CreatorMode::Deny)) {
            // Let in only as a possible creator: there is no probe for a bulk
            // update, so it is confined to the caller's own documents.
            if (!ctx->user_id || ctx->user_id->empty()) fail(kNoBulkWriteAccess);
            condition = owned_by(std::move(condition), *ctx->user_id);
        }
    }
    json::Value update = build_update_document(schema, ctx, std::move(data), now, false);
    json::Object out;
    out.set("command", update_many_command(schema, std::move(condition), std::move(update)));
    return out;
}

}  // namespace quillmoor::write
