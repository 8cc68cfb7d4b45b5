// Small pieces the method groups share when they hand arguments to the core.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "permission/access.hpp"

namespace quillmoor::py::methods {

// The request context of one call, parsed from its `ctx` argument; `get()`
// is null when the caller gave none (a trusted caller).
class CallContext {
public:
    explicit CallContext(const json::Value* ctx) : parsed_(permission::parse_context(ctx)) {}
    const permission::RequestContext* get() const { return parsed_ ? &*parsed_ : nullptr; }

private:
    std::optional<permission::RequestContext> parsed_;
};

// An optional argument's value, moved out; JSON null when it was omitted.
inline json::Value take(json::Value* value) { return value ? std::move(*value) : json::Value(); }

// The string elements of a list argument, in order; anything that is not a
// list holds none. The views point into the argument, alive for the call.
inline std::vector<std::string_view> string_elements(const json::Value* list) {
    std::vector<std::string_view> out;
    const json::Array* items = list ? list->if_array() : nullptr;
    if (items == nullptr) return out;
    out.reserve(items->size());
    for (const json::Value& item : *items)
        if (const std::string* text = item.if_string()) out.push_back(*text);
    return out;
}

}  // namespace quillmoor::py::methods
