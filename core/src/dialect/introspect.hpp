// Model definitions derived from the catalogue of a relational database: one
// definition per table, typed fields from the columns, the primary key folded
// into "_id", and a relation in each direction for every single-column
// foreign key. The result is in the form `register` accepts; nothing is
// registered here.
#pragma once

#include <string_view>

#include "json/value.hpp"

namespace quillmoor::dialect {

// The field type of an ordinary column, from its name and its type text.
std::string_view column_field_type(std::string_view column, std::string_view type);

// `rows` holds the arrays "tables", "columns", "fks" (and "indexes", which is
// accepted and ignored). Missing or mistyped members take defaults and
// unusable elements are skipped, so this never fails. The definitions come
// out in ascending byte order of their table names.
json::Array schema_from_rows(const json::Value& rows);

}  // namespace quillmoor::dialect
