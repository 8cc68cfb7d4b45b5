#include "json/helpers.hpp"

#include "json/text.hpp"
#include "text/unicode.hpp"

namespace quillmoor::json {

bool is_truthy(const Value& value) noexcept {
    switch (value.kind()) {
        case Kind::Null: return false;
        case Kind::Bool: return value.as_bool();
        case Kind::UInt: return value.as_uint() != 0;
        case Kind::Int: return value.as_int() != 0;
        case Kind::Float: return value.as_float() != 0.0;
        case Kind::String: return !value.as_string().empty();
        default: return true;
    }
}

bool is_truthy_trimmed(const Value& value) noexcept {
    if (const std::string* s = value.if_string()) return !text::trim_white_space(*s).empty();
    return is_truthy(value);
}

std::string id_key(const Value* value) {
    if (value == nullptr) return "null";
    if (const std::string* s = value->if_string()) return *s;
    if (const Value* oid = value->get("$oid"); oid && oid->is_string()) return oid->as_string();
    return to_compact(*value);
}

}  // namespace quillmoor::json
