// Upsert planning: one findOneAndUpdate with upsert true that updates the
// document an explicit condition matches, or inserts one when none does.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/schema.hpp"

namespace quillmoor::write {

// The members written in both cases ("$set") and those written only when a
// new document is inserted ("$setOnInsert").
struct UpsertSplit {
    json::Object set;
    json::Object on_insert;
};

// Divides already filtered data (anything but an object counts as empty):
// - a given "_id" is written on insert only, and only when it is truthy with
//   white space trimmed (a blank one is dropped and nothing replaces it);
//   without one, a model that assigns identifiers (idPrefix non-empty) gets
//   `identifier` on insert unless the condition names a truthy "_id";
// - timestamped models set "updatedAt" always and "createdAt" on insert only
//   (the caller's "createdAt" when given, whatever its value, else `now`);
// - "createdAt" is never in "$set".
// Every other member is set in both cases.
UpsertSplit upsert_split(const schema::Schema& schema, json::Value data,
                         const json::Value& condition, std::string_view identifier,
                         std::int64_t now);

// {"command": findOneAndUpdate}: filter = the condition, update = {"$set"}
// plus "$setOnInsert" when it has members, options = {"returnDocument":
// "after" (or "before" when options.returnNew is given and not truthy),
// "upsert": true}. The data is reduced to writable fields; a model that
// records creators gets the caller's user id as "createdBy" on insert unless
// the data sets "createdBy" itself. Throws "无写入权限" for a guest or a
// caller the write rules refuse. There is no probe: a caller let in only by
// the "creator" entry needs a user id and upserts only among the documents
// they created.
json::Value plan_upsert(const schema::Schema& schema, const permission::RequestContext* ctx,
                        json::Value condition, json::Value data, const json::Value* options,
                        std::int64_t now, std::string_view new_id);

}  // namespace quillmoor::write
