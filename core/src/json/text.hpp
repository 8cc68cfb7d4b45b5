// The compact text form of a JSON value, and a reader for JSON text.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quillmoor::json {

// Standard JSON without white space, members in key order. Floats use their
// shortest round-trip digits: plain notation for decimal exponents from -5 to
// 15 (always with a fraction, "1.0"), otherwise "1.5e-7" / "1e20".
std::string to_compact(const Value& value);
void append_compact(std::string& out, const Value& value);

// The text of one float as written by to_compact.
void append_float(std::string& out, double d);

// Reads one JSON document (surrounding white space allowed). Throws Error
// on malformed text or nesting deeper than max_depth.
Value parse(std::string_view text, unsigned max_depth = 1000);

}  // namespace quillmoor::json
