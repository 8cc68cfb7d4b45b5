#include "dialect/write.hpp"

#include <algorithm>

#include "dialect/condition.hpp"
#include "dialect/select.hpp"
#include "error.hpp"

namespace quillmoor::dialect {

namespace {

using json::Value;

constexpr std::string_view kLossyFilter = "translate: 写路径条件含无法翻译为 SQL 的部分";

const Value kEmptyObject{json::Object()};

// A missing "filter", "update" or "options" counts as an empty object.
const Value& member(const Value& cmd, std::string_view key) {
    const Value* v = cmd.get(key);
    return v ? *v : kEmptyObject;
}

bool has_value(const json::Object& doc, std::string_view key) {
    const Value* v = doc.find(key);
    return v && !v->is_null();
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The scalar fields the document holds a value for, "_id" first when it has one.
std::vector<std::string_view> insert_columns(const schema::Schema& schema, const json::Object& doc) {
    std::vector<std::string_view> columns;
    for (std::string_view name : scalar_field_names(schema))
        if (has_value(doc, name)) columns.push_back(name);
    if (has_value(doc, "_id") && !contains(columns, "_id")) columns.insert(columns.begin(), "_id");
    return columns;
}

// "_id" and every scalar field: what findOneAndUpdate hands back.
std::vector<std::string_view> returned_columns(const schema::Schema& schema) {
    std::vector<std::string_view> columns{"_id"};
    for (std::string_view name : scalar_field_names(schema))
        if (name != "_id") columns.push_back(name);
    return columns;
}

// The columns of the document keys `names`, "_id" being the table's key
// column; `aliased` names each result column after its key.
void append_list(std::string& out, const schema::Schema& schema, Backend backend,
                 const std::vector<std::string_view>& names, std::string_view prefix = {},
                 bool aliased = false) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += prefix;
        const std::string_view column = column_of(schema, names[i]);
        append_ident(out, backend, column);
        if (aliased && column != names[i]) {
            out += " AS ";
            append_ident(out, backend, names[i]);
        }
    }
}

void append_joined(std::string& out, const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
}

std::string table_of(const schema::Schema& schema, Backend backend) {
    return quote_ident(backend, schema.collection);
}

RowShape shape_of(const std::vector<std::string_view>& columns) {
    RowShape shape;
    shape.reserve(columns.size());
    for (std::string_view c : columns) shape.push_back({std::string(c), {std::string(c)}, false, false, {}});
    return shape;
}

Statement write_statement(std::string text, Params& params) {
    Statement stmt;
    stmt.text = std::move(text);
    stmt.params = params.take();
    stmt.is_write = true;
    return stmt;
}

// A write must not reach rows its filter did not ask for: a filter whose
// rendering left something out would widen an UPDATE or DELETE.
std::string write_filter(const Value& filter, const schema::Schema& schema, Params& params) {
    std::string where = render_filter(filter, schema, params);
    if (params.lossy()) fail(kLossyFilter);
    return where;
}

// "SELECT t.<col>, ... FROM <table> t [WHERE <filter>] LIMIT 1": the written
// row, read back after a write on a back end without RETURNING.
Statement select_written(const schema::Schema& schema, Backend backend, const Value& filter,
                         const std::vector<std::string_view>& columns) {
    Params params(backend);
    const std::string where = render_filter(filter, schema, params);
    Statement stmt;
    stmt.text = "SELECT ";
    append_list(stmt.text, schema, backend, columns, "t.", true);
    stmt.text += " FROM " + table_of(schema, backend) + " t";
    append_where(stmt.text, where);
    stmt.text += " LIMIT 1";
    stmt.params = params.take();
    stmt.row_shape = shape_of(columns);
    return stmt;
}

// The assignments of one update operator ("$set", "$inc" or "$unset"). A null
// "$set" value assigns nothing; "$unset" ignores its values.
void add_assignments(std::string_view op, const json::Object& members, const schema::Schema& schema,
                     Params& params, std::vector<std::string>& sets) {
    const Backend backend = params.backend();
    for (const auto& [field, value] : members) {
        if ((op == "$set" && value.is_null()) || !has_column(schema, field)) continue;
        std::string item = quote_ident(backend, column_of(schema, field));
        if (op == "$set") {
            item += " = ";
            params.bind(item, value);
        } else if (op == "$inc") {
            item += " = COALESCE(" + quote_ident(backend, column_of(schema, field)) + ", 0) + ";
            params.bind(item, value);
        } else {
            item += " = NULL";
        }
        sets.push_back(std::move(item));
    }
}

void insert_one(const schema::Schema& schema, Value& cmd, Translation& out) {
    const Backend backend = out.backend;
    Params params(backend);
    Value* doc_value = cmd.as_object().find("doc");
    json::Object* doc = doc_value ? doc_value->if_object() : nullptr;
    const std::vector<std::string_view> columns = doc ? insert_columns(schema, *doc)
                                                      : std::vector<std::string_view>{};
    if (columns.empty()) {
        out.stmts.push_back(write_statement(
            format_message(dialect_of(backend).default_row, {table_of(schema, backend)}), params));
        return;
    }
    std::string text = "INSERT INTO " + table_of(schema, backend) + " (";
    append_list(text, schema, backend, columns);
    text += ") VALUES (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) text += ", ";
        params.bind(text, std::move(*doc->find(columns[i])));
    }
    text += ')';
    out.stmts.push_back(write_statement(std::move(text), params));
}

void insert_many(const schema::Schema& schema, Value& cmd, Translation& out) {
    const Backend backend = out.backend;
    Value* docs_value = cmd.as_object().find("docs");
    json::Array* docs = docs_value ? docs_value->if_array() : nullptr;
    if (!docs || docs->empty()) fail("insertMany 无文档");
    const json::Object* first = docs->front().if_object();
    const std::vector<std::string_view> columns =
        first ? insert_columns(schema, *first) : std::vector<std::string_view>{};
    if (columns.empty()) fail("insertMany 无标量可写字段");

    Params params(backend);
    std::string text = "INSERT INTO " + table_of(schema, backend) + " (";
    append_list(text, schema, backend, columns);
    text += ") VALUES ";
    for (std::size_t row = 0; row < docs->size(); ++row) {
        json::Object* doc = (*docs)[row].if_object();
        text += row ? ", (" : "(";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) text += ", ";
            Value* v = doc ? doc->find(columns[i]) : nullptr;
            params.bind(text, v ? std::move(*v) : Value());
        }
        text += ')';
    }
    out.stmts.push_back(write_statement(std::move(text), params));
}

// "UPDATE <table> AS t SET <assignments>", the assignments' values bound.
std::string update_head(const schema::Schema& schema, const Value& update, Params& params) {
    const std::vector<std::string> sets = build_set_list(update, schema, params);
    if (sets.empty()) fail("没有提供要更新的字段");
    std::string text = "UPDATE " + table_of(schema, params.backend()) + " AS t SET ";
    append_joined(text, sets);
    return text;
}

void update_many(const schema::Schema& schema, const Value& cmd, Translation& out) {
    Params params(out.backend);
    std::string text = update_head(schema, member(cmd, "update"), params);
    append_where(text, write_filter(member(cmd, "filter"), schema, params));
    out.stmts.push_back(write_statement(std::move(text), params));
}

void delete_many(const schema::Schema& schema, const Value& cmd, Translation& out) {
    Params params(out.backend);
    std::string text = "DELETE FROM " + table_of(schema, out.backend) + " AS t";
    append_where(text, write_filter(member(cmd, "filter"), schema, params));
    out.stmts.push_back(write_statement(std::move(text), params));
}

// A write that hands back the written row through RETURNING.
Statement returning_statement(std::string text, Params& params, const schema::Schema& schema,
                              const std::vector<std::string_view>& columns) {
    text += " RETURNING ";
    append_list(text, schema, params.backend(), columns, {}, true);
    Statement stmt = write_statement(std::move(text), params);
    stmt.row_shape = shape_of(columns);
    for (std::string_view c : columns) stmt.returning.emplace_back(c);
    return stmt;
}

// Updates one matching row and hands it back. Where UPDATE takes a LIMIT the
// row is limited directly and read back by a SELECT; otherwise it is picked
// by its "_id" in a sub-select and returned by RETURNING.
void find_one_and_update(const schema::Schema& schema, const Value& cmd, Translation& out) {
    const Backend backend = out.backend;
    const Dialect& d = dialect_of(backend);
    const Value& filter = member(cmd, "filter");
    const std::vector<std::string_view> columns = returned_columns(schema);

    Params params(backend);
    std::string text = update_head(schema, member(cmd, "update"), params);
    const std::string where = write_filter(filter, schema, params);
    if (d.update_limit) {
        append_where(text, where);
        text += " LIMIT 1";
    } else {
        text += " WHERE ";
        text += column_ref(backend, schema.key_column);
        text += " IN (SELECT ";
        text += column_ref(backend, schema.key_column);
        text += " FROM " + table_of(schema, backend) + " t";
        append_where(text, where);
        text += " LIMIT 1)";
    }
    if (d.returning) {
        out.stmts.push_back(returning_statement(std::move(text), params, schema, columns));
        return;
    }
    out.stmts.push_back(write_statement(std::move(text), params));
    out.stmts.push_back(select_written(schema, backend, filter, columns));
}

// INSERT, or on a conflict with the filter's equality keys UPDATE with "$set".
void upsert(const schema::Schema& schema, const Value& cmd, Translation& out) {
    const Backend backend = out.backend;
    const Value& filter = member(cmd, "filter");
    const json::Object* filter_obj = filter.if_object();
    if (!filter_obj) fail("upsert 需要条件对象");

    // The unique key is the first alternative of an "$or", else the filter.
    static const json::Object kEmpty;
    const json::Object* condition = filter_obj;
    if (const Value* any = filter_obj->find("$or"); any && any->is_array() && !any->as_array().empty()) {
        const json::Object* first = any->as_array().front().if_object();
        condition = first ? first : &kEmpty;
    }

    std::vector<std::string_view> keys;
    std::vector<const Value*> values;
    for (const auto& [key, value] : *condition) {
        if (key.starts_with('$') || !has_column(schema, key)) continue;
        if (value.is_object()) fail("upsert 条件 {} 需为等值（唯一键）条件", {key});
        if (contains(keys, key)) continue;
        keys.push_back(key);
        values.push_back(&value);
    }
    if (keys.empty()) fail("upsert 需要唯一键条件（_id 或 unique 索引字段）");

    std::vector<std::string_view> columns = keys;
    const Value& update = member(cmd, "update");
    for (std::string_view op : {"$setOnInsert", "$set"}) {
        const Value* members = update.get(op);
        if (!members || !members->is_object()) continue;
        for (const auto& [key, value] : members->as_object()) {
            if (value.is_null() || !has_column(schema, key) || contains(columns, key)) continue;
            columns.push_back(key);
            values.push_back(&value);
        }
    }

    Params params(backend);
    std::string text = "INSERT INTO " + table_of(schema, backend) + " (";
    append_list(text, schema, backend, columns);
    text += ") VALUES (";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ", ";
        params.bind(text, *values[i]);
    }
    text += ')';

    // On a conflict the "$set" values are assigned, bound a second time.
    std::vector<std::string> sets;
    if (const Value* set = update.get("$set"); set && set->is_object())
        add_assignments("$set", set->as_object(), schema, params, sets);
    if (sets.empty()) fail("upsert 无冲突更新字段");

    const std::vector<std::string_view> returned = returned_columns(schema);
    if (!dialect_of(backend).returning) {
        text += " ON DUPLICATE KEY UPDATE ";
        append_joined(text, sets);
        out.stmts.push_back(write_statement(std::move(text), params));
        out.stmts.push_back(select_written(schema, backend, filter, returned));
        return;
    }
    text += " ON CONFLICT (";
    append_list(text, schema, backend, keys);
    text += ") DO UPDATE SET ";
    append_joined(text, sets);
    out.stmts.push_back(returning_statement(std::move(text), params, schema, returned));
}

bool is_upsert(const Value& cmd) {
    const Value* upsert = member(cmd, "options").get("upsert");
    return upsert && upsert->is_bool() && upsert->as_bool();
}

}  // namespace

bool is_write_kind(std::string_view kind) noexcept {
    return kind == "insertOne" || kind == "insertMany" || kind == "updateMany" ||
           kind == "deleteMany" || kind == "findOneAndUpdate";
}

std::vector<std::string> build_set_list(const Value& update, const schema::Schema& schema,
                                        Params& params) {
    const json::Object* ops = update.if_object();
    if (!ops) fail("update 必须是对象");
    if (ops->empty()) fail("没有提供要更新的字段");
    std::vector<std::string> sets;
    for (const auto& [op, fields] : *ops) {
        if (op == "$setOnInsert") continue;
        if (op != "$set" && op != "$inc" && op != "$unset")
            fail("translate: 不支持的操作符 {}（写路径仅支持 $set/$inc/$unset）", {op});
        if (const json::Object* members = fields.if_object())
            add_assignments(op, *members, schema, params, sets);
    }
    return sets;
}

void translate_write(const schema::Schema& schema, std::string_view kind, Value& cmd,
                     Translation& out) {
    if (kind == "insertOne") insert_one(schema, cmd, out);
    else if (kind == "insertMany") insert_many(schema, cmd, out);
    else if (kind == "updateMany") update_many(schema, cmd, out);
    else if (kind == "deleteMany") delete_many(schema, cmd, out);
    else if (is_upsert(cmd)) upsert(schema, cmd, out);
    else find_one_and_update(schema, cmd, out);
}

}  // namespace quillmoor::dialect
