// Translation of the single-table reads "find", "findOne" and
// "countDocuments" into one SELECT each.
#pragma once

#include <string_view>
#include <vector>

#include "dialect/ir.hpp"
#include "dialect/translate.hpp"
#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::dialect {

// The fields a projection selects: its keys (in key order) whose value is true
// or a non-zero integer; when there is none, or the projection is no object,
// every field of the schema, and "createdBy" for a model that records creators. Views into the projection or the schema.
std::vector<std::string_view> projection_columns(const json::Value* projection,
                                                 const schema::Schema& schema);

// "SELECT t.<col>, ... FROM <table> t [WHERE ...]" from cmd.filter and
// cmd.projection, "_id" first unless the projection excludes it; "LIMIT 1"
// for "findOne". A filter rendered only in part is reported in `out`.
Statement translate_find(const schema::Schema& schema, const json::Value& cmd, Translation& out);

// "SELECT COUNT(*) FROM <table> t [WHERE ...]" from cmd.filter.
Statement translate_count(const schema::Schema& schema, const json::Value& cmd, Translation& out);

// " WHERE <condition>", or nothing for an empty condition.
void append_where(std::string& out, std::string_view condition);

}  // namespace quillmoor::dialect
