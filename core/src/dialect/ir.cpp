#include "dialect/ir.hpp"

#include <algorithm>
#include <charconv>

#include "error.hpp"
#include "text/unicode.hpp"

namespace quillmoor::dialect {

namespace {

// PostgreSQL has a real boolean type and refuses an integer where a condition
// is expected (WHERE 0 is an error), so its constant conditions are FALSE and
// TRUE. It also refuses a negative LIMIT but takes OFFSET alone:
// https://www.postgresql.org/docs/current/sql-select.html#SQL-LIMIT
// MySQL requires a LIMIT before OFFSET; its manual gives the largest unsigned
// 64-bit value as "all remaining rows":
// https://dev.mysql.com/doc/refman/8.4/en/select.html
// SQLite reads a negative LIMIT as no limit:
// https://www.sqlite.org/lang_select.html#limitoffset
// MariaDB has RETURNING on INSERT and DELETE only, not on UPDATE:
// https://mariadb.com/kb/en/update/
// PostgreSQL 18 names the row before the write with old.* in RETURNING:
// https://www.postgresql.org/docs/current/dml-returning.html
// SQLite returns rows after the write only: https://www.sqlite.org/lang_returning.html
constexpr Dialect kDialects[] = {
    {.name = "mysql",
     .quote = '`',
     .numbered_placeholders = false,
     .false_literal = "0",
     .true_literal = "1",
     .offset_only = " LIMIT 18446744073709551615 OFFSET ",
     .default_row = "INSERT INTO {} () VALUES ()",
     .returning = false,
     .returning_old = false,
     .ascending = " ASC",
     .descending = " DESC",
     // https://mariadb.com/kb/en/identifier-names/#maximum-length
     .max_alias = 256,
     // https://mariadb.com/kb/en/json_contains/
     .json_member = "JSON_CONTAINS({}, JSON_ARRAY({}))"},
    {.name = "postgres",
     .quote = '"',
     .numbered_placeholders = true,
     .false_literal = "FALSE",
     .true_literal = "TRUE",
     .offset_only = " OFFSET ",
     .default_row = "INSERT INTO {} DEFAULT VALUES",
     .returning = true,
     .returning_old = true,
     // https://www.postgresql.org/docs/current/queries-order.html
     .ascending = " ASC NULLS FIRST",
     .descending = " DESC NULLS LAST",
     // NAMEDATALEN - 1: longer names are cut, so two aliases may collide.
     // https://www.postgresql.org/docs/current/sql-syntax-lexical.html#SQL-SYNTAX-IDENTIFIERS
     .max_alias = 63,
     // An array contains a scalar equal to one of its elements:
     // https://www.postgresql.org/docs/current/datatype-json.html#JSON-CONTAINMENT
     .json_member = "CAST({} AS jsonb) @> to_jsonb({})"},
    {.name = "sqlite",
     .quote = '"',
     .numbered_placeholders = false,
     .false_literal = "0",
     .true_literal = "1",
     .offset_only = " LIMIT -1 OFFSET ",
     .default_row = "INSERT INTO {} DEFAULT VALUES",
     .returning = true,
     .returning_old = false,
     .ascending = " ASC",
     .descending = " DESC",
     .max_alias = 0,
     // https://www.sqlite.org/json1.html#jeach
     .json_member = "EXISTS (SELECT 1 FROM json_each({}) WHERE value = {})"},
};

}  // namespace

const Dialect& dialect_of(Backend backend) noexcept {
    return kDialects[static_cast<std::size_t>(backend)];
}

Backend parse_backend(std::string_view name) {
    const std::string lower = text::to_lower(name);
    if (lower == "mysql") return Backend::MySql;
    if (lower == "postgres" || lower == "postgresql" || lower == "pg") return Backend::Postgres;
    if (lower == "sqlite") return Backend::Sqlite;
    fail("不支持的后端: {}", {name});
}

void append_ident(std::string& out, Backend backend, std::string_view name) {
    const char q = dialect_of(backend).quote;
    out += q;
    for (char c : name) {
        if (c == q) out += q;
        out += c;
    }
    out += q;
}

std::string quote_ident(Backend backend, std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    append_ident(out, backend, name);
    return out;
}

void Params::bind(std::string& out, json::Value value) {
    if (dialect().numbered_placeholders) {
        char digits[24];
        const auto res = std::to_chars(digits, digits + sizeof digits, values_.size() + 1);
        out += '$';
        out.append(digits, res.ptr);
    } else {
        out += '?';
    }
    values_.push_back(std::move(value));
}

std::string_view column_of(const schema::Schema& schema, std::string_view key) noexcept {
    return key == "_id" ? std::string_view(schema.key_column) : key;
}

bool is_stored_field(const schema::Schema& schema, std::string_view name) {
    // "createdBy" is written by the planners for models with creator rules,
    // whether or not the model declares it.
    if (name == "_id" || name == "createdBy") return true;
    const schema::FieldDef* def = schema.field(name);
    return def != nullptr && !is_nested_type(def->type);
}

bool is_nested_type(std::string_view type) noexcept { return type == "array" || type == "object"; }

bool has_column(const schema::Schema& schema, std::string_view key) {
    const std::string_view head = key.substr(0, key.find('.'));
    const schema::FieldDef* def = schema.field(head);
    return def == nullptr || !is_nested_type(def->type);
}

std::vector<std::string_view> sorted_field_names(const schema::Schema& schema) {
    std::vector<std::string_view> names;
    names.reserve(schema.fields.size());
    for (const auto& [name, def] : schema.fields) names.emplace_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string_view> scalar_field_names(const schema::Schema& schema) {
    std::vector<std::string_view> names;
    names.reserve(schema.fields.size());
    for (const auto& [name, def] : schema.fields)
        if (!is_nested_type(def.type)) names.emplace_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

bool names_creator(const schema::RoleList& rules) {
    return rules && std::find(rules->begin(), rules->end(), "creator") != rules->end();
}

}  // namespace

bool records_creator(const schema::Schema& schema) {
    return names_creator(schema.read) || names_creator(schema.write);
}

const schema::Schema* find_by_collection(const schema::SchemaRegistry& registry,
                                         std::string_view collection) {
    return registry.find_by_collection(collection);
}

const schema::Schema& schema_by_collection(const schema::SchemaRegistry& registry,
                                           std::string_view collection) {
    if (const schema::Schema* s = find_by_collection(registry, collection)) return *s;
    fail("Schema 未注册（collection = {}）", {collection});
}

}  // namespace quillmoor::dialect
