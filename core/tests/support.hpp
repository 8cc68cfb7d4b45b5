// Helpers the core's unit tests share.
#pragma once

#include <initializer_list>
#include <string>

#include "error.hpp"
#include "json/text.hpp"
#include "schema/registry.hpp"

namespace quillmoor::test_support {

// The message of the planner error `action` throws, or "<no error>".
std::string error_of(auto&& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.message();
    }
    return "<no error>";
}

// A registry holding the given definitions, written as JSON text.
inline schema::SchemaRegistry registry_with(std::initializer_list<const char*> definitions) {
    schema::SchemaRegistry r;
    for (const char* d : definitions) r.register_definition(json::parse(d));
    return r;
}

}  // namespace quillmoor::test_support
