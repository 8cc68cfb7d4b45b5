/*
 * Plans a removal as one deleteMany, preceded, for models that have an archive model, by a find
 * command; the Host passes the documents that find returns to plan_archive_docs before it deletes.
 * The creator check shared with update planning runs first. It decides whether a probe must be
 * asked for and whether the condition must be narrowed to the caller's own documents.
 */
#include "write/remove.hpp"

#include <utility>

#include "write/insert.hpp"

namespace quillmoor::write {

namespace {

constexpr std::string_view kNoDeleteAccess = "无删除权限";

json::Value find_command(const schema::Schema& schema, json::Value filter) {
    json::Object cmd;
    cmd.set("collection", schema.collection);
    cmd.set("filter", std::move(filter));
    cmd.set("kind", "find");
    cmd.set("projection", nullptr);
    return cmd;
}

}  // namespace

std::string archive_name(std::string_view model) {
    std::string name(model);
    name += "Deleted";
    return name;
}

json::Value plan_remove(const schema::Schema& schema, const schema::Schema* archive,
                        const permission::RequestContext* ctx, json::Value condition,
                        const ProbeOutcome& probe) {
    // The condition is narrowed before either command is built, so the find and the delete always
    // match the same documents.
    switch (creator_write_check(schema, ctx, condition, kNoDeleteAccess, probe)) {
        case WriteCheck::NeedsProbe: return probe_request(schema, std::move(condition));
        case WriteCheck::AllowedAsCreator:
            // deleteMany removes every match; only the caller's own may go.
            condition = owned_by(std::move(condition), *ctx->user_id);
            break;
        case WriteCheck::Allowed: break;
    }

    json::Object out;
    if (archive != nullptr) {
        out.set("archiveCollection", archive->collection);
        // find_command takes its filter by value, so the condition here is copied and stays
        // available for the delete command below.
        out.set("findCommand", find_command(schema, condition));
    } else {
        out.set("archiveCollection", nullptr);
        out.set("findCommand", nullptr);
    }
    out.set("deleteCommand", delete_many_command(schema, std::move(condition)));
    return out;
}

json::Value plan_archive_docs(const schema::Schema& archive, json::Array docs, std::int64_t now) {
    for (json::Value& doc : docs) {
        // A copy that is not an object becomes an empty document, so "deletedAt" always has an
        // object to go into.
        if (!doc.is_object()) doc = json::Object{};
        doc.as_object().set("deletedAt", now);
    }
    json::Object out;
    out.set("command", insert_many_command(archive, std::move(docs)));
    return out;
}

}  // namespace quillmoor::write
