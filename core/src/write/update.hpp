// Update planning, and the creator probe that guards changes to existing
// documents.
//
// A model whose write rules grant only to "creator" lets a user change the
// documents that user created. The planner cannot see the database, so the
// first call answers with a probe (a findOne of the target's "_id" and
// "createdBy"); the Host runs it and calls again with the outcome. Nothing is
// kept between the two calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/schema.hpp"

namespace quillmoor::write {

enum class ProbeState { NotProbed, NotFound, Found };

struct ProbeOutcome {
    ProbeState state = ProbeState::NotProbed;
    const json::Value* doc = nullptr;  // the probed document when Found
};

// From the Host's `probe_found` and `probe_doc`: no answer means not probed;
// false, or true without a document (absent or null), means not found.
ProbeOutcome probe_outcome(std::optional<bool> found, const json::Value* doc);

enum class WriteCheck {
    Allowed,           // the caller may write whatever the condition matches
    AllowedAsCreator,  // only as the probed document's creator
    NeedsProbe,        // ask the Host to probe first
};

// Decides a single-document write by a caller. Throws Error with `refusal`
// for a guest, a caller the write rules refuse, a creator-only writer without
// a truthy condition, a probe that found nothing, and a probed document
// created by someone else. AllowedAsCreator implies a non-empty user id.
WriteCheck creator_write_check(const schema::Schema& schema,
                               const permission::RequestContext* ctx,
                               const json::Value& condition, std::string_view refusal,
                               const ProbeOutcome& probe);

// {"needsProbe": {"kind": "findOne", "collection", "filter": condition,
// "projection": {"_id": 1, "createdBy": 1}}}.
json::Value probe_request(const schema::Schema& schema, json::Value condition);

// The condition confined to the documents `user_id` created: the owner
// condition alone when `condition` is not truthy, else both under "$and",
// the caller's first.
json::Value owned_by(json::Value condition, const std::string& user_id);

// The update document for `data`. Data with a member whose key starts with
// "$" is an update in operator form and is kept as written, except that with
// a context every operator's members are reduced to writable fields;
// anything else is a plain update that becomes {"$set": writable members
// without "_id"}. Timestamped models get "$set"."updatedAt" = now. With
// `require_fields`, a plain update left without members throws
// "没有提供要更新的字段" (the timestamp does not count).
json::Value build_update_document(const schema::Schema& schema,
                                  const permission::RequestContext* ctx, json::Value data,
                                  std::int64_t now, bool require_fields);

// {"command": findOneAndUpdate} or {"needsProbe": ...}. Options start from
// {"returnDocument": "after"}; the members of an `options` object are copied
// over it. A write allowed only to the probed document's creator is confined
// to that creator's documents. Refusals throw "无写入权限".
json::Value plan_update(const schema::Schema& schema, const permission::RequestContext* ctx,
                        json::Value condition, json::Value data, json::Value options,
                        std::int64_t now, const ProbeOutcome& probe);

// {"command": updateMany}. No probe: a guest or a caller the write rules
// refuse even as a possible creator throws "无批量写入权限"; a caller let in
// only by the "creator" entry updates only the documents they created (and
// without a user id is refused). A plain update may be empty.
json::Value plan_update_many(const schema::Schema& schema, const permission::RequestContext* ctx,
                             json::Value condition, json::Value data, std::int64_t now);

}  // namespace quillmoor::write
