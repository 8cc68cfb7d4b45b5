// The building blocks every SQL translation shares: the relational back ends
// and their table of differences (identifier quoting, placeholders, literals,
// paging), the bound parameters of one statement, and the rule that maps a
// document key to a column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "schema/registry.hpp"
#include "schema/schema.hpp"

namespace quillmoor::dialect {

enum class Backend : std::uint8_t { MySql, Postgres, Sqlite };

// Everything that differs between the back ends. Translators are written once
// against this table and never test the back end themselves.
struct Dialect {
    std::string_view name;          // canonical name reported to the Host
    char quote;                     // identifier quote, doubled inside a name
    bool numbered_placeholders;     // "$1", "$2" ... instead of "?"
    std::string_view false_literal; // a condition that never holds
    std::string_view true_literal;  // a condition that always holds
    // The paging clause, up to its placeholder, for an offset without a limit.
    std::string_view offset_only;
    // The statement that inserts a row of defaults only.
    std::string_view default_row;  // "{}" is the quoted table
    // Whether UPDATE ... RETURNING hands back the written rows; without it
    // the written row's "_id" is kept in a session variable and read back.
    bool returning;
    // Whether RETURNING can name the row as it was before the write (old.*).
    bool returning_old;
    // Sort directions. Documents order a missing value before every other
    // value; PostgreSQL sorts NULL last unless told otherwise.
    std::string_view ascending;
    std::string_view descending;
    // The longest column alias the back end keeps whole (0: no limit).
    std::size_t max_alias;
    // Whether a value is an element of a JSON array column: the array, then
    // the value.
    std::string_view json_member;
};

const Dialect& dialect_of(Backend backend) noexcept;

// Lower-cases the name and maps "mysql", "postgres"/"postgresql"/"pg" and
// "sqlite"; anything else fails with "不支持的后端: {}" naming the input.
Backend parse_backend(std::string_view name);

// The name as one quoted identifier; a dot stays inside the quotes.
void append_ident(std::string& out, Backend backend, std::string_view name);
std::string quote_ident(Backend backend, std::string_view name);

// The bound values of one statement and its placeholder counter. Every
// placeholder takes the next number, so the values always follow the order of
// the placeholders in the text.
class Params {
public:
    explicit Params(Backend backend) noexcept : backend_(backend) {}

    Backend backend() const noexcept { return backend_; }
    const Dialect& dialect() const noexcept { return dialect_of(backend_); }

    // Appends the next placeholder to `out` and binds `value` to it.
    void bind(std::string& out, json::Value value);

    std::size_t size() const noexcept { return values_.size(); }
    // Forgets the values bound after the first `mark`, together with their
    // numbers; the text that held their placeholders must be discarded too.
    void rollback(std::size_t mark) { values_.resize(mark); }
    json::Array take() noexcept { return std::move(values_); }

    // Set when rendering left out part of its input (an unknown operator, a
    // key without a column): the text then matches more rows than asked for.
    void mark_lossy() noexcept { lossy_ = true; }
    bool lossy() const noexcept { return lossy_; }
    // Whether anything was left out since the last call.
    bool take_lossy() noexcept { return std::exchange(lossy_, false); }

    // Counts the malformed filters met (an empty "$or", "$not" with a
    // non-object ...), which the document database refuses outright. Each
    // also counts as left out, so a write refuses it.
    void mark_malformed() noexcept {
        lossy_ = true;
        ++malformed_;
    }
    std::size_t malformed() const noexcept { return malformed_; }

private:
    Backend backend_;
    bool lossy_ = false;
    std::size_t malformed_ = 0;
    json::Array values_;
};

// Whether a document key names a column. A key whose head (the part before
// its first ".") is a field of type "array" or "object" has none; every other
// key, unknown and dotted ones included, is its own column.
bool has_column(const schema::Schema& schema, std::string_view key);

// The column that stores a document key: "_id" lives in the table's key
// column, every other key in the column of its own name.
std::string_view column_of(const schema::Schema& schema, std::string_view key) noexcept;

// Whether a projected name is read from a column of the table: "_id",
// "createdBy" and the fields that are not nested. Relation names, computed fields and dependency
// entries written in GQL are not.
bool is_stored_field(const schema::Schema& schema, std::string_view name);

// Field types that are never stored in a column of their own.
bool is_nested_type(std::string_view type) noexcept;

// The schema's field names in ascending byte order: the one stable order used
// wherever all fields of a table are listed.
std::vector<std::string_view> sorted_field_names(const schema::Schema& schema);
// The same without fields of a nested type: the columns a table stores.
std::vector<std::string_view> scalar_field_names(const schema::Schema& schema);

// Whether the planners record the creator of the model's documents in
// "createdBy" (its read or write rules mention "creator"): its table then
// has that column although it is no field.
bool records_creator(const schema::Schema& schema);

// The first registered schema (in registration order) whose collection is
// `collection`, or null.
const schema::Schema* find_by_collection(const schema::SchemaRegistry& registry,
                                         std::string_view collection);
// As find_by_collection; fails with "Schema 未注册（collection = {}）".
const schema::Schema& schema_by_collection(const schema::SchemaRegistry& registry,
                                           std::string_view collection);

}  // namespace quillmoor::dialect
