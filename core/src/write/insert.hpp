// Insert planning, and the shape of every write command the planner emits.
//
// A write command is an object {kind, collection, ...}:
//   "insertOne"         doc
//   "insertMany"        docs
//   "findOneAndUpdate"  filter, update, options
//   "updateMany"        filter, update
//   "deleteMany"        filter
// Each member listed is always present and no other member occurs. The
// planner has no clock and no random source: the Host passes the time as
// `now` and fresh identifiers as strings.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "computes/host.hpp"
#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/schema.hpp"

namespace quillmoor::write {

// Write commands for the collection of `schema`.
json::Value insert_one_command(const schema::Schema& schema, json::Value doc);
json::Value insert_many_command(const schema::Schema& schema, json::Array docs);
json::Value find_one_and_update_command(const schema::Schema& schema, json::Value filter,
                                        json::Value update, json::Object options);
json::Value update_many_command(const schema::Schema& schema, json::Value filter,
                                json::Value update);
json::Value delete_many_command(const schema::Schema& schema, json::Value filter);

// Whether a rule list has the "creator" pseudo-role among its entries.
bool names_creator(const schema::RoleList& rules);

// Whether the model's read or write rules name "creator", in which case new
// documents record who created them.
bool records_creator(const schema::Schema& schema);

// The caller's data reduced to the members they may write; anything that is
// not an object becomes an empty document.
json::Object writable_document(const schema::Schema& schema,
                               const permission::RequestContext* ctx, json::Value data);

// Completes an already filtered document for insertion: the identifier when
// the model assigns them (idPrefix non-empty) and the document has no truthy
// "_id", the caller's user id as "createdBy" when the model records creators
// and none is given, and "createdAt" / "updatedAt" on timestamped models
// ("updatedAt" always replaced, "createdAt" only when not truthy).
json::Object complete_insert_document(const schema::Schema& schema,
                                      const permission::RequestContext* ctx, json::Object doc,
                                      std::int64_t now, std::string_view identifier);

// writable_document followed by complete_insert_document.
json::Object build_insert_document(const schema::Schema& schema,
                                   const permission::RequestContext* ctx, json::Value data,
                                   std::int64_t now, std::string_view identifier);

// {"command": insertOne command, "returns": the document after defaults and
// synchronous computed fields}. Throws "无写入权限" when the caller is a
// guest or the model's write rules refuse them, and the errors of the
// computed fields.
json::Value plan_insert(const schema::Schema& schema, const permission::RequestContext* ctx,
                        json::Value data, std::int64_t now, std::string_view new_id,
                        computes::Host* host);

// {"command": null, "returns": []}: what inserting nothing plans, whatever
// the model.
json::Value no_inserts();

// {"command": insertMany command, "returns": [documents after defaults and
// synchronous computed fields]}, documents in input order. Each document that
// the model must give an identifier takes the next of `new_ids`; running out
// throws "Host 供给的 newId 数量不足". An empty `docs` gives no_inserts().
json::Value plan_insert_many(const schema::Schema& schema, const permission::RequestContext* ctx,
                             json::Array docs, std::int64_t now,
                             std::span<const std::string_view> new_ids, computes::Host* host);

}  // namespace quillmoor::write
