// The registered schemas of one Registry: stored by name, looked up by name
// or by collection. Registering a model also stores its archive schema.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::schema {

class SchemaRegistry {
public:
    // Validates and stores a definition and, unless it is an archive itself,
    // the derived "<Name>Deleted" archive. A failure stores nothing.
    void register_definition(const json::Value& defn);

    bool has(std::string_view name) const;
    // Registered names in order of first registration; a name registered
    // again keeps its first position.
    const std::vector<std::string>& names() const noexcept { return names_; }

    const Schema& get(std::string_view name) const;  // "Schema 未注册: {}"
    const Schema* find(std::string_view name) const;
    SchemaPtr get_shared(std::string_view name) const;
    const Schema& by_collection(std::string_view collection) const;

private:
    void store(Schema schema);

    NameMap<SchemaPtr> schemas_;
    std::vector<std::string> names_;
};

}  // namespace quillmoor::schema
