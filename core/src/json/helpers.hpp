// Small judgements over JSON values shared by every subsystem.
#pragma once

#include <string>
#include <vector>

#include "json/value.hpp"

namespace quillmoor::json {

// null, false, any number equal to 0 and "" are false; everything else,
// every array and object included, is true.
bool is_truthy(const Value& value) noexcept;

// As is_truthy, but a string must keep a character once leading and trailing
// Unicode white space is removed.
bool is_truthy_trimmed(const Value& value) noexcept;

// The text under which identifiers are compared: "7" and 7 give the same key,
// as do {"$oid": "ab"} and "ab". A missing value is passed as null.
std::string id_key(const Value* value);

// The members of an object in the order they were given (byte order when
// the object was built without one); how a sort is read.
std::vector<const Object::Member*> members_in_given_order(const Object& object);

}  // namespace quillmoor::json
