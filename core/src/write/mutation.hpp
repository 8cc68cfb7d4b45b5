// Nested mutation planning: a document together with the related documents
// nested in its relation members becomes an ordered list of write steps,
// {"steps": [{"model", "command"}, ...]}, one step per document.
//
// Steps are in pre-order: a document's own step, then, relation member by
// relation member in key order, the steps of its children, each child's
// whole subtree before the next child. A child refers to its parent's "_id",
// which exists only once the Host has run the parent's step, through the
// placeholder "{{step.N._id}}" (N = the parent's step number); the Host runs
// the steps in order and replaces every string equal to a placeholder with
// the "_id" of the document that step wrote.
//
// A document recognisable as existing (a non-blank "_id", or every key of a
// unique index) becomes a findOneAndUpdate upsert; any other an insertOne.
// Relation members of type "many" are planned as documents of their own,
// recursively; a "one" member becomes a single upsert of the target matched
// by its foreign key, its own members written as plain fields.
//
// Nesting depth costs no native stack: pending work is kept on an explicit
// stack. A child's link to its parent is always data, even when its name is
// also a relation of the child's model, so every plan is finite; children
// more than 1000 levels below the top-level document are refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "permission/access.hpp"
#include "schema/registry.hpp"
#include "schema/schema.hpp"

namespace quillmoor::write {

// "{{step.N._id}}".
std::string step_placeholder(std::size_t step);

// Plans `data` as a document of `root` and everything nested in it. Relation
// targets are looked up in `schemas`; each document that must be given an
// identifier takes the next of `new_ids`, in step order.
//
// With a context, every document is checked against its model's write rules
// and reduced to writable fields, and relation members the caller may not
// read are dropped; a child whose link to its parent would be filtered away
// is refused rather than written detached. Upserts record the caller's user
// id as "createdBy" on insert (models that record creators), and a caller
// let in only as a possible creator upserts only among their own documents.
//
// Throws "Schema 未注册: {}", "无写入权限", "mutation 数据必须是对象" (the
// top-level data is not an object), "Host 供给的 newId 数量不足" and
// "mutation 嵌套过深（超过 1000 层）"; nothing is returned on failure.
json::Value plan_mutation(const schema::SchemaRegistry& schemas, const schema::Schema& root,
                          json::Value data, const permission::RequestContext* ctx,
                          std::int64_t now, std::span<const std::string_view> new_ids);

}  // namespace quillmoor::write
