#include "dialect/introspect.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/unicode.hpp"

namespace quillmoor::dialect {

namespace {

using json::Value;
using Members = std::vector<json::Object::Member>;

const json::Array& array_member(const Value& rows, std::string_view key) {
    static const json::Array kEmpty;
    const Value* v = rows.get(key);
    const json::Array* array = v ? v->if_array() : nullptr;
    return array ? *array : kEmpty;
}

// The member `key` of a catalogue element when it is a string, else `fallback`
// (an element that is no object has no members at all).
std::string_view text_member(const Value& element, std::string_view key,
                             std::string_view fallback = {}) {
    const Value* v = element.get(key);
    const std::string* text = v ? v->if_string() : nullptr;
    return text ? std::string_view(*text) : fallback;
}

// Catalogue flags are integers: set when non-zero and within the signed 64-bit
// range (negative ones included). Booleans, floats, texts and null are unset.
bool flag_member(const Value& element, std::string_view key) {
    const Value* v = element.get(key);
    if (!v) return false;
    if (v->kind() == json::Kind::Int) return true;  // only negative integers are signed
    return v->kind() == json::Kind::UInt && v->as_uint() != 0 &&
           v->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [text](std::string_view part) { return text.find(part) != text.npos; });
}

Value field_def(bool required, std::string_view type) {
    json::Object def;
    def.set("required", required);
    def.set("type", type);
    return def;
}

Value relation_def(std::string_view model, std::string_view type, std::string_view local,
                   std::string_view foreign) {
    json::Object def;
    def.set("foreignField", foreign);
    def.set("localField", local);
    def.set("model", model);
    def.set("type", type);
    return def;
}

// One table while its definition is being put together.
struct Table {
    std::string_view name;
    std::vector<const Value*> columns;  // in catalogue order
    std::vector<const Value*> fks;
    Members fields;
    // Forward relations first, then the reverse relations other tables hand
    // over; a later member of the same name wins, so a reverse relation
    // replaces a forward one (a table referencing itself keeps only the
    // reverse one).
    Members relations;
    // The key column when it is not "_id": documents call it "_id".
    std::string_view key;
    // Reverse relations of this table's foreign keys: referenced table, name
    // of the relation there, definition.
    struct Reverse {
        std::string_view target;
        std::string name;
        Value relation;
    };
    std::vector<Reverse> outgoing_reverse;
};

void read_columns(Table& table) {
    table.fields.reserve(table.columns.size() + 1);
    for (const Value* column : table.columns) {
        const std::string_view name = text_member(*column, "name");
        if (flag_member(*column, "pk")) {
            // The key is always "_id"; the real column name is kept aside so
            // the table can still be addressed by it.
            table.fields.emplace_back("_id", field_def(true, "string"));
            if (name != "_id") {
                table.fields.emplace_back("__pk_col", Value(name));
                table.key = name;
            }
            continue;
        }
        table.fields.emplace_back(
            std::string(name),
            field_def(flag_member(*column, "notnull"),
                      column_field_type(name, text_member(*column, "type"))));
    }
}

// The name of a relation through one of several foreign keys to the same
// table: the column without its "_id" / "Id" suffix ("author_id" gives
// "author"), or the column itself when nothing would be left.
std::string_view key_name(std::string_view column) {
    for (std::string_view suffix : {"_id", "Id"})
        if (column.size() > suffix.size() && column.ends_with(suffix))
            return column.substr(0, column.size() - suffix.size());
    return column;
}

// `key_of` gives a table's key column (empty when it is "_id" or the table is
// unknown). A reference to a key column is a reference to "_id", the name
// documents know it by.
template <class KeyOf>
void read_foreign_keys(Table& table, const KeyOf& key_of) {
    const auto document_name = [](std::string_view column, std::string_view key) {
        return !key.empty() && column == key ? std::string_view("_id") : column;
    };
    std::unordered_map<std::string_view, std::size_t> per_target;
    for (const Value* fk : table.fks) {
        const std::string_view column = text_member(*fk, "column");
        const std::string_view target = text_member(*fk, "refTable");
        if (!column.empty() && !target.empty()) ++per_target[target];
    }
    for (const Value* fk : table.fks) {
        const std::string_view column = text_member(*fk, "column");
        const std::string_view target = text_member(*fk, "refTable");
        if (column.empty() || target.empty()) continue;
        const std::string_view ref = document_name(text_member(*fk, "refColumn", "_id"), key_of(target));
        const std::string_view local = document_name(column, table.key);
        // One key to a table names the relations after the tables; several
        // keys to the same table each name theirs after the column, so none
        // replaces another.
        const bool several = per_target[target] > 1;
        std::string forward(several ? key_name(column) : target);
        std::string reverse(table.name);
        if (several) reverse.append("_").append(forward);
        table.relations.emplace_back(std::move(forward), relation_def(target, "one", local, ref));
        table.outgoing_reverse.push_back({target, std::move(reverse), relation_def(table.name, "many", ref, local)});
    }
}

Value definition(Table& table) {
    json::Object def;
    def.set("collection", table.name);
    def.set("fields", json::Object::from_unsorted(std::move(table.fields)));
    def.set("idPrefix", "");
    def.set("name", table.name);
    def.set("relations", json::Object::from_unsorted(std::move(table.relations)));
    def.set("timestamps", false);
    return def;
}

}  // namespace

std::string_view column_field_type(std::string_view column, std::string_view type) {
    const std::string upper = text::to_upper(type);
    if (column.ends_with("_object") || contains_any(upper, {"JSON", "OBJECT"})) return "object";
    if (column.ends_with("_list") || upper.find("ARRAY") != upper.npos) return "array";
    if (contains_any(upper, {"INT", "NUMERIC", "DECIMAL", "REAL", "FLOAT", "DOUBLE"}))
        return "number";
    if (upper.find("BOOL") != upper.npos) return "boolean";
    if (contains_any(upper, {"DATE", "TIME"})) return "date";
    return "string";
}

json::Array schema_from_rows(const Value& rows) {
    // Tables by name; a name listed twice describes the same table, since
    // columns and foreign keys are matched by name.
    std::vector<Table> tables;
    std::unordered_map<std::string_view, std::size_t> by_name;
    for (const Value& element : array_member(rows, "tables")) {
        const std::string_view name = text_member(element, "name");
        if (name.empty() || by_name.contains(name)) continue;
        by_name.emplace(name, tables.size());
        tables.emplace_back().name = name;
    }
    const auto table_of = [&](const Value& element) -> Table* {
        const Value* name = element.get("table");
        if (!name || !name->is_string()) return nullptr;
        auto it = by_name.find(name->as_string());
        return it == by_name.end() ? nullptr : &tables[it->second];
    };
    for (const Value& column : array_member(rows, "columns"))
        if (Table* table = table_of(column)) table->columns.push_back(&column);
    for (const Value& fk : array_member(rows, "fks"))
        if (Table* table = table_of(fk)) table->fks.push_back(&fk);

    for (Table& table : tables) read_columns(table);
    const auto key_of = [&](std::string_view name) {
        auto it = by_name.find(name);
        return it == by_name.end() ? std::string_view() : tables[it->second].key;
    };
    for (Table& table : tables) read_foreign_keys(table, key_of);
    // Each reverse relation goes to the referenced table, named after the
    // referencing one; a key pointing outside the given tables keeps only its
    // forward relation.
    for (Table& table : tables) {
        for (Table::Reverse& reverse : table.outgoing_reverse) {
            auto it = by_name.find(reverse.target);
            if (it != by_name.end())
                tables[it->second].relations.emplace_back(std::move(reverse.name),
                                                          std::move(reverse.relation));
        }
    }

    std::sort(tables.begin(), tables.end(),
              [](const Table& a, const Table& b) { return a.name < b.name; });
    json::Array out;
    out.reserve(tables.size());
    for (Table& table : tables) out.push_back(definition(table));
    return out;
}

}  // namespace quillmoor::dialect
