#include "dialect/select.hpp"

#include <algorithm>

#include "dialect/condition.hpp"

namespace quillmoor::dialect {

namespace {

using json::Value;

bool selects(const Value& v) noexcept {
    switch (v.kind()) {
        case json::Kind::Bool: return v.as_bool();
        case json::Kind::UInt: return v.as_uint() != 0;
        case json::Kind::Int: return true;  // only negative integers are signed
        default: return false;
    }
}

// A projection that says "_id": 0 or "_id": false leaves the identifier out.
bool excludes_id(const Value* projection) noexcept {
    const Value* id = projection ? projection->get("_id") : nullptr;
    if (!id) return false;
    return (id->kind() == json::Kind::UInt && id->as_uint() == 0) ||
           (id->is_bool() && !id->as_bool());
}

}  // namespace

std::vector<std::string_view> projection_columns(const Value* projection,
                                                 const schema::Schema& schema) {
    std::vector<std::string_view> names;
    if (const json::Object* obj = projection ? projection->if_object() : nullptr)
        for (const auto& [key, value] : *obj)
            if (selects(value)) names.emplace_back(key);
    if (names.empty()) {
        names = sorted_field_names(schema);
        // The creator column goes with the row wherever the row is copied to
        // (an archive table, for one).
        if (records_creator(schema) && !schema.field("createdBy"))
            names.insert(std::lower_bound(names.begin(), names.end(), "createdBy"), "createdBy");
    }
    return names;
}

void append_where(std::string& out, std::string_view condition) {
    if (!condition.empty()) out.append(" WHERE ").append(condition);
}

Statement translate_find(const schema::Schema& schema, const Value& cmd, Translation& out) {
    const Backend backend = out.backend;
    Params params(backend);
    const Value* filter = cmd.get("filter");
    const std::string where = filter ? render_filter(*filter, schema, params) : std::string();
    // A malformed filter reads nothing at all, and is reported as such.
    if (params.lossy() && params.malformed() == 0) report_partial_condition(out, {});

    const Value* projection = cmd.get("projection");
    std::vector<std::string_view> names = projection_columns(projection, schema);
    if (!excludes_id(projection) && std::find(names.begin(), names.end(), "_id") == names.end())
        names.insert(names.begin(), "_id");

    Statement stmt;
    RowShape shape;
    std::string list;
    for (std::string_view name : names) {
        // Only stored fields are read: a projection also names computed
        // fields and the dependencies of code-computed ones, which no column
        // holds.
        if (!is_stored_field(schema, name)) continue;
        if (!list.empty()) list += ", ";
        list += "t.";
        const std::string_view column = column_of(schema, name);
        append_ident(list, backend, column);
        if (column != name) {
            list += " AS ";
            append_ident(list, backend, name);
        }
        shape.push_back({std::string(name), {std::string(name)}, false, false, {}});
    }
    if (list.empty()) append_ident(list, backend, schema.key_column);

    stmt.text = "SELECT " + list + " FROM ";
    append_ident(stmt.text, backend, schema.collection);
    stmt.text += " t";
    append_where(stmt.text, where);
    // "findOne" hands back one document, whatever the filter matches.
    if (const Value* kind = cmd.get("kind"); kind && kind->is_string() && kind->as_string() == "findOne")
        stmt.text += " LIMIT 1";
    stmt.params = params.take();
    stmt.row_shape = std::move(shape);
    return stmt;
}

Statement translate_count(const schema::Schema& schema, const Value& cmd, Translation& out) {
    const Backend backend = out.backend;
    Params params(backend);
    const Value* filter = cmd.get("filter");
    const std::string where = filter ? render_filter(*filter, schema, params) : std::string();
    // A malformed filter reads nothing at all, and is reported as such.
    if (params.lossy() && params.malformed() == 0) report_partial_condition(out, {});

    Statement stmt;
    stmt.text = "SELECT COUNT(*) FROM ";
    append_ident(stmt.text, backend, schema.collection);
    stmt.text += " t";
    append_where(stmt.text, where);
    stmt.params = params.take();
    stmt.row_shape = RowShape{};
    return stmt;
}

}  // namespace quillmoor::dialect
