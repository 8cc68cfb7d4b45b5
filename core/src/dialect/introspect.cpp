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
    // Reverse relations of this table's foreign keys, by referenced table.
    std::vector<std::pair<std::string_view, Value>> outgoing_reverse;
};

void read_columns(Table& table) {
    table.fields.reserve(table.columns.size() + 1);
    for (const Value* column : table.columns) {
        const std::string_view name = text_member(*column, "name");
        if (flag_member(*column, "pk")) {
            // The key is always "_id"; the real column name is kept aside so
            // the table can still be addressed by it.
            table.fields.emplace_back("_id", field_def(true, "string"));
            if (name != "_id") table.fields.emplace_back("__pk_col", Value(name));
            continue;
        }
        table.fields.emplace_back(
            std::string(name),
            field_def(flag_member(*column, "notnull"),
                      column_field_type(name, text_member(*column, "type"))));
    }
}

void read_foreign_keys(Table& table) {
    for (const Value* fk : table.fks) {
        const std::string_view column = text_member(*fk, "column");
        const std::string_view target = text_member(*fk, "refTable");
        const std::string_view ref = text_member(*fk, "refColumn", "_id");
        if (column.empty() || target.empty()) continue;
        table.relations.emplace_back(std::string(target),
                                     relation_def(target, "one", column, ref));
        table.outgoing_reverse.emplace_back(target,
                                            relation_def(table.name, "many", ref, column));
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

    for (Table& table : tables) {
        read_columns(table);
        read_foreign_keys(table);
    }
    // Each reverse relation goes to the referenced table, named after the
    // referencing one; a key pointing outside the given tables keeps only its
    // forward relation.
    for (Table& table : tables) {
        for (auto& [target, relation] : table.outgoing_reverse) {
            auto it = by_name.find(target);
            if (it != by_name.end())
                tables[it->second].relations.emplace_back(std::string(table.name),
                                                          std::move(relation));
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
