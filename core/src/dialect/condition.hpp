// Filters in document-database form rendered as SQL boolean expressions over
// a table alias, "t" (the statement's own table) unless a joined table's is
// given. Rendering never fails: unknown operators, values of an
// unsupported form and keys without a column are left out. An empty text means
// "no condition"; callers then omit the WHERE clause.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dialect/ir.hpp"
#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::dialect {

// A whole filter object: its members ("$and" / "$or" arrays, "$nor" and
// field conditions) joined with AND in key order. Values are bound to
// `params`, which also learns whether anything was left out.
std::string render_filter(const json::Value& filter, const schema::Schema& schema, Params& params,
                          std::string_view alias = "t");

// The condition on one column: a plain value is an equality, an operator
// object gives one comparison per operator, joined with AND.
std::string render_field(const json::Value& value, std::string_view column, Params& params);

// Joins the non-empty texts left to right: a, b, c under AND give
// "((a AND b) AND c)"; a single text keeps no parentheses; none gives "".
std::string combine_conditions(std::vector<std::string> parts, std::string_view joiner);

// The table alias, "." and the quoted column: how conditions refer to a column.
std::string column_ref(Backend backend, std::string_view column, std::string_view alias = "t");

}  // namespace quillmoor::dialect
