// Translation of the write commands "insertOne", "insertMany", "updateMany",
// "deleteMany" and "findOneAndUpdate". Only scalar columns are written: fields
// of type "array" or "object", and keys that are no field (except "_id" and
// the planners' "createdBy"), are left out of inserts. A write changes exactly
// the rows the document database changes, or fails. findOneAndUpdate also
// hands back the written row (after the write, or before it with
// returnDocument "before"), through RETURNING or a SELECT by the row's key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dialect/ir.hpp"
#include "dialect/translate.hpp"
#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::dialect {

// Whether `kind` names a write command.
bool is_write_kind(std::string_view kind) noexcept;

// The assignments of an update document ("$inc", "$set", "$unset" in key
// order; "$setOnInsert" skipped), their values bound to `params`. Fails with
// "update 必须是对象", "没有提供要更新的字段" (an empty document),
// "translate: 不支持的操作符 {}（写路径仅支持 $set/$inc/$unset）",
// "translate: $inc 的值必须是数值（字段 {}）" and
// "translate: 字段 {} 同时出现在多个更新操作符中".
std::vector<std::string> build_set_list(const json::Value& update, const schema::Schema& schema,
                                        Params& params);

// Adds the statements of one write command; values of the documents are
// moved out of `cmd`.
void translate_write(const schema::Schema& schema, std::string_view kind, json::Value& cmd,
                     Translation& out);

}  // namespace quillmoor::dialect
