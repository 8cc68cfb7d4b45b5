// Default values of fields: the zero value of a field type, a field's own
// default, and the defaults inside embedded objects.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::computes {

// The zero value of a field type: 0 for "int", "long", "float" and "double"
// (always the integer 0), "" for "string", false for "boolean", [] for
// "array" and {} for "object". Any other text (compared exactly) has none.
std::optional<json::Value> zero_for_type(std::string_view type);

// The field's declared default (a copy), else the zero value of its type.
std::optional<json::Value> field_default(const schema::FieldDef& def);

// The default of one entry of a raw nested "fields" object: a string entry is
// a type name; an object entry gives its non-null "default", else the zero of
// its string "type". Anything else has none.
std::optional<json::Value> raw_field_default(const json::Value& definition);

// Fills the members of `object` that are missing or null with the defaults of
// the raw `fields` definition, and descends into members whose definition is
// an "object" with nested "fields". Does nothing unless both are objects;
// existing non-null values are never touched.
void apply_nested_defaults(json::Value& object, const json::Value& fields);

namespace detail {

// Adds members whose keys `object` does not have yet, in one merge instead of
// one sorted insertion each. `added` is consumed.
void add_new_members(json::Object& object, std::vector<json::Object::Member>& added);

}  // namespace detail

}  // namespace quillmoor::computes
