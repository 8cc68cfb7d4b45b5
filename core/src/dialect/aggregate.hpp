// Translation of an "aggregate" pipeline into one SELECT: "$match" becomes
// WHERE, "$sort" ORDER BY, "$skip" / "$limit" the paging clause, "$project"
// the column list, and each "$lookup" of a known relation a LEFT JOIN whose
// columns come back flat, to be regrouped by restore_rows.
#pragma once

#include "dialect/translate.hpp"
#include "json/value.hpp"
#include "schema/registry.hpp"
#include "schema/schema.hpp"

namespace quillmoor::dialect {

// Adds the one statement to `out`, and to its warnings and unsupported lists
// the joins that could not be expressed.
void translate_aggregate(const schema::SchemaRegistry& registry, const schema::Schema& root,
                         const json::Value& cmd, Translation& out);

}  // namespace quillmoor::dialect
