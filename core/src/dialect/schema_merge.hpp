// Hand-written definitions (overlays) laid over a list of model definitions,
// derived from a catalogue or not, matched by model name.
#pragma once

#include "json/value.hpp"

namespace quillmoor::dialect {

// Each base definition merged with the first overlay of the same name (or
// kept as it is), followed by the overlays whose name no base definition
// has. Field and relation entries of an overlay replace those of the base one
// by one (a base without "fields" or "relations" takes the overlay's as they
// are); "read", "write", "idPrefix", "collection", "computes" and "indexes"
// replace the base member whole; every other overlay member is ignored.
// Never fails.
json::Array merge_schema(json::Array base, json::Array overlay);

}  // namespace quillmoor::dialect
