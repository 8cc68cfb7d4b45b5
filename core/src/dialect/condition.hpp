// Filters in document-database form rendered as SQL boolean expressions over
// a table alias, "t" (the statement's own table) unless a joined table's is
// given. The rows selected are those the document database selects, missing
// values (NULL columns) included. Unknown operators, values of an unsupported
// form and keys without a column are left out. An empty text means "no
// condition"; callers then omit the WHERE clause.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dialect/ir.hpp"
#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::dialect {

// A whole filter object: its members ("$and" / "$or" / "$nor" arrays and
// field conditions) joined with AND in key order. Values are bound to
// `params`, which also learns whether anything was left out. A malformed
// filter (one the document database refuses: an empty "$or", "$not" with a
// non-object, {f: {}} ...) renders a condition that never holds. Fails with
// "translate: 条件含未替换的占位符 {{phase1.ids}}（需先填入第一阶段的 _id）" for a
// phase-two filter whose "$in" still holds the phase-one placeholder.
std::string render_filter(const json::Value& filter, const schema::Schema& schema, Params& params,
                          std::string_view alias = "t");

// Whether the filter, or a filter nested in it, is malformed in the sense of
// render_filter.
bool is_malformed_filter(const json::Value& filter, const schema::Schema& schema);

// The placeholder of a phase-two command that the Host replaces by the
// identifiers read in phase one.
inline constexpr std::string_view kPhaseOneIds = "{{phase1.ids}}";

// The condition on one column: a plain value is an equality, an operator
// object gives one comparison per operator, joined with AND.
std::string render_field(const json::Value& value, std::string_view column, Params& params);

// Joins the non-empty texts left to right: a, b, c under AND give
// "((a AND b) AND c)"; a single text keeps no parentheses; none gives "".
std::string combine_conditions(std::vector<std::string> parts, std::string_view joiner);

// The table alias, "." and the quoted column: how conditions refer to a column.
std::string column_ref(Backend backend, std::string_view column, std::string_view alias = "t");

}  // namespace quillmoor::dialect
