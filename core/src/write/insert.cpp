/*
 * Builds the write commands the planner emits and plans inserts from caller data. Each document
 * goes through writable_document, which keeps only what the caller may write, then
 * complete_insert_document, which adds the identifier, creator and timestamps. plan_insert and
 * plan_insert_many check write access first and return the command holding the completed documents
 * beside copies passed through computes::apply_defaults_and_computes for the Host. The time and
 * identifiers come in as arguments; plan_insert_many hands identifiers out in order through a
 * counter.
 */
#include "write/insert.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "computes/sync.hpp"
#include "error.hpp"
#include "json/helpers.hpp"

namespace quillmoor::write {

namespace {

constexpr std::string_view kNoWriteAccess = "无写入权限";
constexpr std::string_view kTooFewIds = "Host 供给的 newId 数量不足";

// A member present with a value that json::is_truthy rejects counts as missing, so the callers
// below overwrite it.
bool truthy_member(const json::Object& doc, std::string_view key) {
    const json::Value* value = doc.find(key);
    return value != nullptr && json::is_truthy(*value);
}

// Called before any document is built, so a refused caller gets no partial plan.
void require_write_access(const schema::Schema& schema, const permission::RequestContext* ctx) {
    if (!permission::can_write(schema, ctx)) fail(kNoWriteAccess);
}

// The members are set in ascending key order, so each one is appended.
json::Value insert_result(json::Value command, json::Value returns) {
    json::Object out;
    out.set("command", std::move(command));
    out.set("returns", std::move(returns));
    return out;
}

}  // namespace

json::Value insert_one_command(const schema::Schema& schema, json::Value doc) {
    json::Object cmd;
    cmd.set("collection", schema.collection);
    cmd.set("doc", std::move(doc));
    cmd.set("kind", "insertOne");
    return cmd;
}

json::Value insert_many_command(const schema::Schema& schema, json::Array docs) {
    json::Object cmd;
    cmd.set("collection", schema.collection);
    cmd.set("docs", std::move(docs));
    cmd.set("kind", "insertMany");
    return cmd;
}

// Options are passed through as given; mutation planning supplies the upsert and returnDocument
// flags here.
json::Value find_one_and_update_command(const schema::Schema& schema, json::Value filter,
                                        json::Value update, json::Object options) {
    json::Object cmd;
    cmd.set("collection", schema.collection);
    cmd.set("filter", std::move(filter));
    cmd.set("kind", "findOneAndUpdate");
    cmd.set("options", std::move(options));
    cmd.set("update", std::move(update));
    return cmd;
}

json::Value update_many_command(const schema::Schema& schema, json::Value filter,
                                json::Value update) {
    json::Object cmd;
    cmd.set("collection", schema.collection);
    cmd.set("filter", std::move(filter));
    cmd.set("kind", "updateMany");
    cmd.set("update", std::move(update));
    return cmd;
}

json::Value delete_many_command(const schema::Schema& schema, json::Value filter) {
    json::Object cmd;
    cmd.set("collection", schema.collection);
    cmd.set("filter", std::move(filter));
    cmd.set("kind", "deleteMany");
    return cmd;
}

bool names_creator(const schema::RoleList& rules) {
    // A missing rule list never names the creator; only an exact "creator" entry counts.
    return rules && std::find(rules->begin(), rules->end(), "creator") != rules->end();
}

bool records_creator(const schema::Schema& schema) {
    return names_creator(schema.read) || names_creator(schema.write);
}

json::Object writable_document(const schema::Schema& schema,
                               const permission::RequestContext* ctx, json::Value data) {
    json::Value filtered = permission::filter_writable_data(schema, ctx, std::move(data));
    // When the filter returns anything but an object, the input is dropped whole and the document
    // starts empty, yet it still gets an identifier and timestamps.
    if (json::Object* members = filtered.if_object()) return std::move(*members);
    return {};
}

json::Object complete_insert_document(const schema::Schema& schema,
                                      const permission::RequestContext* ctx, json::Object doc,
                                      std::int64_t now, std::string_view identifier) {
    // The identifier is stored as given; idPrefix only decides whether one is set, and is not
    // prepended here.
    if (!schema.id_prefix.empty() && !truthy_member(doc, "_id"))
        doc.set("_id", std::string(identifier));
    // An empty user id is recorded too; only a missing one is not.
    if (ctx != nullptr && ctx->user_id && records_creator(schema) && !truthy_member(doc, "createdBy"))
        doc.set("createdBy", *ctx->user_id);
    // With now 1700 and a document {"createdAt": 5}, createdAt stays 5 and updatedAt becomes 1700.
    if (schema.timestamps) {
        if (!truthy_member(doc, "createdAt")) doc.set("createdAt", now);
        doc.set("updatedAt", now);
    }
    return doc;
}

json::Object build_insert_document(const schema::Schema& schema,
                                   const permission::RequestContext* ctx, json::Value data,
                                   std::int64_t now, std::string_view identifier) {
    return complete_insert_document(schema, ctx, writable_document(schema, ctx, std::move(data)),
                                    now, identifier);
}

json::Value plan_insert(const schema::Schema& schema, const permission::RequestContext* ctx,
                        json::Value data, std::int64_t now, std::string_view new_id,
                        computes::Host* host) {
    require_write_access(schema, ctx);
    json::Value doc = build_insert_document(schema, ctx, std::move(data), now, new_id);
    // The command keeps the document as written; defaults and computed
    // fields only show in what the Host gets back.
    json::Value returned = computes::apply_defaults_and_computes(doc, schema, host);
    return insert_result(insert_one_command(schema, std::move(doc)), std::move(returned));
}

json::Value no_inserts() { return insert_result(nullptr, json::Array{}); }

json::Value plan_insert_many(const schema::Schema& schema, const permission::RequestContext* ctx,
                             json::Array docs, std::int64_t now,
                             std::span<const std::string_view> new_ids, computes::Host* host) {
    // This return comes before the access check, so even a caller without write access gets
    // no_inserts() for empty input.
    if (docs.empty()) return no_inserts();
    require_write_access(schema, ctx);

    json::Array built;
    built.reserve(docs.size());
    // Identifiers are taken only by documents that need one: of three documents, one already
    // holding a truthy "_id", two identifiers are consumed.
    std::size_t next_id = 0;
    for (json::Value& input : docs) {
        // Whether a document needs an identifier is judged after filtering:
        // an "_id" the caller may not write is gone by then, and the document
        // must not be written with an empty identifier in its place.
        json::Object doc = writable_document(schema, ctx, std::move(input));
        std::string_view identifier;
        if (!schema.id_prefix.empty() && !truthy_member(doc, "_id")) {
            // The check runs on the first document that needs an identifier beyond the supplied
            // ones, so any surplus in new_ids is simply unused.
            if (next_id == new_ids.size()) fail(kTooFewIds);
            identifier = new_ids[next_id++];
        }
        // identifier stays empty when none was needed, and complete_insert_document then applies
        // the same test and does not use it.
        built.emplace_back(complete_insert_document(schema, ctx, std::move(doc), now, identifier));
    }

    json::Array returns;
    returns.reserve(built.size());
    // Computed fields run only after every document is built, so a shortage of identifiers fails
    // before any computed field runs.
    for (const json::Value& doc : built)
        returns.push_back(computes::apply_defaults_and_computes(doc, schema, host));
    return insert_result(insert_many_command(schema, std::move(built)), std::move(returns));
}

}  // namespace quillmoor::write
