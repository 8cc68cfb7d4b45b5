/*
 * Maps a schema's data source to a database kind. resolve_datasource reads the configuration
 * afresh through SourceConfig::read, which parses every declared kind into a vector kept in name
 * order, and find binary-searches it. A schema that declares a source must find it there; one
 * without falls back to the "default" entry or to Mongo.
 */
#include "federation/datasource.hpp"

#include <algorithm>

#include "dialect/ir.hpp"
#include "error.hpp"
#include "text/unicode.hpp"

namespace quillmoor::federation {

std::string_view kind_name(SourceKind kind) noexcept {
    switch (kind) {
        case SourceKind::Mongo: return "mongo";
        case SourceKind::MySql: return "mysql";
        case SourceKind::Postgres: return "postgres";
        case SourceKind::Sqlite: return "sqlite";
    }
    // Reached only for a value outside the four enumerators, which the switch above covers.
    return "mongo";
}

SourceKind parse_source_kind(std::string_view name) {
    const std::string lower = text::to_lower(name);
    if (lower == "mongo" || lower == "mongodb") return SourceKind::Mongo;
    // Given the lower-cased text, the dialects' error names it as well.
    switch (dialect::parse_backend(lower)) {
        case dialect::Backend::MySql: return SourceKind::MySql;
        case dialect::Backend::Postgres: return SourceKind::Postgres;
        case dialect::Backend::Sqlite: return SourceKind::Sqlite;
    }
    // fail is [[noreturn]], so no return value is needed after it.
    fail("不支持的后端: {}", {lower});
}

std::string_view source_of(const schema::Schema& schema) noexcept {
    return schema.datasource ? std::string_view(*schema.datasource) : kDefaultSource;
}

SourceConfig SourceConfig::read(const json::Value* config) {
    SourceConfig out;
    const json::Value* sources = config != nullptr ? config->get("sources") : nullptr;
    const json::Object* members = sources != nullptr ? sources->if_object() : nullptr;
    if (members == nullptr) return out;
    out.sources_.reserve(members->size());
    // Object members come in ascending key order, which is the order of checking.
    for (const auto& [name, kind] : *members) {
        const std::string* text = kind.if_string();
        if (text == nullptr) fail("数据源 {} 的 kind 必须是字符串", {name});
        out.sources_.emplace_back(name, parse_source_kind(*text));
    }
    return out;
}

const SourceKind* SourceConfig::find(std::string_view name) const noexcept {
    // lower_bound needs sources_ sorted by name, which holds because read appends members in the
    // object's ascending key order.
    auto it = std::lower_bound(sources_.begin(), sources_.end(), name,
                               [](const auto& entry, std::string_view key) {
                                   return std::string_view(entry.first) < key;
                               });
    // lower_bound yields the first name not below `name`, so only an exact match counts; e.g. "db"
    // among "alpha" and "main" lands on "main" and gives null.
    return it != sources_.end() && it->first == name ? &it->second : nullptr;
}

SourceKind resolve_datasource(const schema::Schema& schema, const json::Value* config) {
    const SourceConfig sources = SourceConfig::read(config);
    if (schema.datasource) {
        const SourceKind* kind = sources.find(*schema.datasource);
        if (kind == nullptr) fail("schema 绑定的数据源未在配置中声明: {}", {*schema.datasource});
        return *kind;
    }
    const SourceKind* kind = sources.find(kDefaultSource);
    return kind != nullptr ? *kind : SourceKind::Mongo;
}

}  // namespace quillmoor::federation
