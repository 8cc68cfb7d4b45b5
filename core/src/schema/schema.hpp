// The normalised model definition every planner operation works from.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.hpp"

namespace quillmoor::schema {

using RoleList = std::optional<std::vector<std::string>>;

// Hashing for maps keyed by name that are searched with string views, so a
// look-up never builds a std::string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

struct FieldDef {
    std::string type;
    bool required = false;
    std::optional<json::Value> default_value;
    RoleList read;
    RoleList write;
    // The raw nested "fields" definition of an object field, as given.
    std::optional<json::Value> fields;
};

struct RelationDef {
    std::string model;
    std::string type = "many";
    std::string local_field = "_id";
    std::string foreign_field;
    RoleList read;
};

struct ComputeDef {
    std::string name;
    std::string type = "any";
    bool fn = false;
    bool async_fn = false;
    std::optional<std::string> fn_ref;
    std::optional<json::Value> lookup;
    std::vector<std::string> depends;
    RoleList read;
};

struct Schema {
    std::string name;
    std::string collection;
    bool timestamps = true;
    NameMap<FieldDef> fields;
    NameMap<RelationDef> relations;
    std::vector<ComputeDef> computes;  // ordered by name
    std::string id_prefix;
    RoleList read;
    RoleList write;
    std::vector<json::Value> indexes;
    std::optional<std::string> datasource;
    bool is_archive = false;
    // The table column that holds "_id" on a relational back end. Tables read
    // from a catalogue may be keyed by another column ("id"); documents still
    // call the key "_id".
    std::string key_column = "_id";

    const FieldDef* field(std::string_view name) const;
    const RelationDef* relation(std::string_view name) const;
};

using SchemaPtr = std::shared_ptr<const Schema>;

// Builds the normalised schema from a definition object that has a string
// "name". Malformed members take their defaults; this never fails.
Schema normalize(const json::Object& defn);

// The definition of the archive table that keeps a model's deleted documents.
json::Value archive_definition(const json::Object& defn, const Schema& source);

}  // namespace quillmoor::schema
