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
    // The first registered of the schemas (archives included) whose
    // collection is `collection`, or null.
    const Schema* find_by_collection(std::string_view collection) const;
    // As find_by_collection; "Schema 未注册（collection = {}）".
    const Schema& by_collection(std::string_view collection) const;

private:
    void store(Schema schema);

    NameMap<SchemaPtr> schemas_;
    std::vector<std::string> names_;
    // The position in names_ of each stored name, and the positions of the
    // schemas stored under each collection in ascending order, so that a
    // lookup by collection costs the same however many schemas there are.
    NameMap<std::size_t> positions_;
    NameMap<std::vector<std::size_t>> collections_;
};

}  // namespace quillmoor::schema
