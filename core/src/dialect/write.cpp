#include "dialect/write.hpp"

#include <algorithm>

#include "dialect/condition.hpp"
#include "dialect/select.hpp"
#include "error.hpp"
#include "json/helpers.hpp"

namespace quillmoor::dialect {

namespace {

using json::Value;

constexpr std::string_view kLossyFilter = "translate: 写路径条件含无法翻译为 SQL 的部分";

// Session variables of the MariaDB statements: the "_id" of the row a
// findOneAndUpdate picked, and whether an upsert's guard let the update
// through. The statements of one translation run on one connection.
constexpr std::string_view kPickedId = "@quillmoor_id";
constexpr std::string_view kGuardPassed = "@quillmoor_guard";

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

// The scalar fields the document holds a value for, "_id" first when it has
// one, and "createdBy", which the planners add without it being a field.
std::vector<std::string_view> insert_columns(const schema::Schema& schema, const json::Object& doc) {
    std::vector<std::string_view> columns;
    for (std::string_view name : scalar_field_names(schema))
        if (has_value(doc, name)) columns.push_back(name);
    if (has_value(doc, "_id") && !contains(columns, "_id")) columns.insert(columns.begin(), "_id");
    if (has_value(doc, "createdBy") && !contains(columns, "createdBy") && has_column(schema, "createdBy"))
        columns.push_back("createdBy");
    return columns;
}

// "_id" and every scalar field, "createdBy" too for a model that records
// creators: what findOneAndUpdate hands back.
std::vector<std::string_view> returned_columns(const schema::Schema& schema) {
    std::vector<std::string_view> columns = scalar_field_names(schema);
    if (records_creator(schema) && !contains(columns, "createdBy") && has_column(schema, "createdBy"))
        columns.insert(std::lower_bound(columns.begin(), columns.end(), "createdBy"), "createdBy");
    std::erase(columns, "_id");
    columns.insert(columns.begin(), "_id");
    return columns;
}

void append_names(std::string& out, Backend backend, const std::vector<std::string_view>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        append_ident(out, backend, names[i]);
    }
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

Statement plain_statement(std::string text, Params& params) {
    Statement stmt;
    stmt.text = std::move(text);
    stmt.params = params.take();
    return stmt;
}

// A write must not reach rows its filter did not ask for: a filter whose
// rendering left something out would widen an UPDATE or DELETE.
std::string write_filter(const Value& filter, const schema::Schema& schema, Params& params,
                         std::string_view alias = "t") {
    std::string where = render_filter(filter, schema, params, alias);
    if (params.lossy()) fail(kLossyFilter);
    return where;
}

// "SELECT t.<col>, ... FROM <table> t WHERE <where>": the row handed back.
Statement select_row(const schema::Schema& schema, Params& params, std::string_view where,
                     const std::vector<std::string_view>& columns) {
    std::string text = "SELECT ";
    append_list(text, schema, params.backend(), columns, "t.", true);
    text += " FROM " + table_of(schema, params.backend()) + " t";
    append_where(text, where);
    Statement stmt = plain_statement(std::move(text), params);
    stmt.row_shape = shape_of(columns);
    return stmt;
}

// One assignment of an UPDATE: the quoted column and the SQL expression of
// its new value.
struct Assignment {
    std::string_view field;
    std::string column;
    std::string value;
};

bool is_number(const Value& v) noexcept {
    const json::Kind k = v.kind();
    return k == json::Kind::Int || k == json::Kind::UInt || k == json::Kind::Float;
}

// The document database refuses to add anything but a number; SQL would
// turn the column into NULL instead.
void check_increment(std::string_view field, const Value& by) {
    if (!is_number(by)) fail("translate: $inc 的值必须是数值（字段 {}）", {field});
}

// The assignments of one update operator ("$set", "$inc" or "$unset"); a
// null "$set" value and "$unset" write NULL. `owner` qualifies the columns
// the values read: inside an upsert's DO UPDATE a bare name is ambiguous
// between the stored row and the proposed one.
void add_assignments(std::string_view op, const json::Object& members, const schema::Schema& schema,
                     Params& params, std::vector<Assignment>& sets, std::string_view owner) {
    const Backend backend = params.backend();
    for (const auto& [field, value] : members) {
        if (!has_column(schema, field)) continue;
        Assignment item{field, quote_ident(backend, column_of(schema, field)), {}};
        if (op == "$set" && !value.is_null()) {
            params.bind(item.value, value);
        } else if (op == "$inc") {
            check_increment(field, value);
            item.value = "COALESCE(" + std::string(owner) + item.column + ", 0) + ";
            params.bind(item.value, value);
        } else {
            item.value = "NULL";
        }
        sets.push_back(std::move(item));
    }
}

std::vector<Assignment> assignments(const Value& update, const schema::Schema& schema, Params& params,
                                    std::string_view owner = {}) {
    const json::Object* ops = update.if_object();
    if (!ops) fail("update 必须是对象");
    if (ops->empty()) fail("没有提供要更新的字段");
    std::vector<Assignment> sets;
    for (const auto& [op, fields] : *ops) {
        if (op == "$setOnInsert") continue;
        if (op != "$set" && op != "$inc" && op != "$unset")
            fail("translate: 不支持的操作符 {}（写路径仅支持 $set/$inc/$unset）", {op});
        if (const json::Object* members = fields.if_object())
            add_assignments(op, *members, schema, params, sets, owner);
    }
    // The document database refuses two operators on one field; SQL would
    // apply the last one or fail, depending on the back end.
    for (std::size_t i = 1; i < sets.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (sets[i].field == sets[j].field)
                fail("translate: 字段 {} 同时出现在多个更新操作符中", {sets[i].field});
    return sets;
}

void append_assignments(std::string& out, const std::vector<Assignment>& sets) {
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (i) out += ", ";
        out.append(sets[i].column).append(" = ").append(sets[i].value);
    }
}

// "(<placeholder>, ...)" bound to the document's values for `columns`, moved
// out of it; a column the document lacks is bound to null.
void append_row(std::string& out, Params& params, json::Object* doc,
                const std::vector<std::string_view>& columns) {
    out += '(';
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ", ";
        Value* v = doc ? doc->find(columns[i]) : nullptr;
        params.bind(out, v ? std::move(*v) : Value());
    }
    out += ')';
}

std::string insert_head(const schema::Schema& schema, Backend backend,
                        const std::vector<std::string_view>& columns) {
    std::string text = "INSERT INTO " + table_of(schema, backend) + " (";
    append_list(text, schema, backend, columns);
    text += ") VALUES ";
    return text;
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
    std::string text = insert_head(schema, backend, columns);
    append_row(text, params, doc, columns);
    out.stmts.push_back(write_statement(std::move(text), params));
}

// One INSERT per distinct set of columns, in order of first appearance, so
// that every document keeps all its members and a member it lacks keeps the
// column's default. A document without any column is a row of defaults.
void insert_many(const schema::Schema& schema, Value& cmd, Translation& out) {
    const Backend backend = out.backend;
    Value* docs_value = cmd.as_object().find("docs");
    json::Array* docs = docs_value ? docs_value->if_array() : nullptr;
    if (!docs || docs->empty()) fail("insertMany 无文档");

    struct Group {
        std::vector<std::string_view> columns;
        std::vector<json::Object*> docs;
    };
    std::vector<Group> groups;
    bool any_column = false;
    for (Value& d : *docs) {
        json::Object* doc = d.if_object();
        std::vector<std::string_view> columns = doc ? insert_columns(schema, *doc)
                                                    : std::vector<std::string_view>{};
        any_column = any_column || !columns.empty();
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.columns == columns; });
        if (it == groups.end()) it = groups.insert(groups.end(), Group{std::move(columns), {}});
        it->docs.push_back(doc);
    }
    if (!any_column) fail("insertMany 无标量可写字段");

    for (Group& group : groups) {
        Params params(backend);
        if (group.columns.empty()) {
            for (std::size_t i = 0; i < group.docs.size(); ++i)
                out.stmts.push_back(write_statement(
                    format_message(dialect_of(backend).default_row, {table_of(schema, backend)}),
                    params));
            continue;
        }
        std::string text = insert_head(schema, backend, group.columns);
        for (std::size_t row = 0; row < group.docs.size(); ++row) {
            if (row) text += ", ";
            append_row(text, params, group.docs[row], group.columns);
        }
        out.stmts.push_back(write_statement(std::move(text), params));
    }
}

// "UPDATE <table> AS t SET <assignments>", the assignments' values bound.
std::string update_head(const schema::Schema& schema, const Value& update, Params& params) {
    const std::vector<Assignment> sets = assignments(update, schema, params);
    if (sets.empty()) fail("没有提供要更新的字段");
    std::string text = "UPDATE " + table_of(schema, params.backend()) + " AS t SET ";
    append_assignments(text, sets);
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

// A write that hands back the written row through RETURNING, each column
// under `prefix` ("old." for the row before the write).
Statement returning_statement(std::string text, Params& params, const schema::Schema& schema,
                              const std::vector<std::string_view>& columns,
                              std::string_view prefix = {}) {
    text += " RETURNING ";
    append_list(text, schema, params.backend(), columns, prefix, true);
    Statement stmt = write_statement(std::move(text), params);
    stmt.row_shape = shape_of(columns);
    for (std::string_view c : columns) stmt.returning.emplace_back(c);
    return stmt;
}

bool returns_before(const Value& cmd) {
    const Value* when = member(cmd, "options").get("returnDocument");
    return when && when->is_string() && when->as_string() == "before";
}

// "t."_id" IN (SELECT t."_id" FROM <table> t [WHERE <filter>] LIMIT 1)": the
// one row a findOneAndUpdate writes.
std::string picked_row(const schema::Schema& schema, const Value& filter, Params& params) {
    const Backend backend = params.backend();
    std::string text = column_ref(backend, schema.key_column);
    text += " IN (SELECT ";
    text += column_ref(backend, schema.key_column);
    text += " FROM " + table_of(schema, backend) + " t";
    append_where(text, write_filter(filter, schema, params));
    text += " LIMIT 1)";
    return text;
}

// Updates one matching row and hands it back as it is after the write, or
// with returnDocument "before" as it was. Where UPDATE returns rows the row is
// picked by its "_id" in a sub-select; on MariaDB its "_id" is kept in a
// session variable first, so the row is read back by its key and not through
// the filter, which the update may have made false for it.
void find_one_and_update(const schema::Schema& schema, const Value& cmd, Translation& out) {
    const Backend backend = out.backend;
    const Dialect& d = dialect_of(backend);
    const Value& filter = member(cmd, "filter");
    const Value& update = member(cmd, "update");
    const std::vector<std::string_view> columns = returned_columns(schema);
    const bool before = returns_before(cmd);

    if (d.returning) {
        Params params(backend);
        std::string text = update_head(schema, update, params);
        text += " WHERE " + picked_row(schema, filter, params);
        if (!before) {
            out.stmts.push_back(returning_statement(std::move(text), params, schema, columns));
        } else if (d.returning_old) {
            out.stmts.push_back(returning_statement(std::move(text), params, schema, columns, "old."));
        } else {
            // The same sub-select picks the same row just before the write.
            Params read(backend);
            const std::string where = picked_row(schema, filter, read);
            out.stmts.push_back(select_row(schema, read, where, columns));
            out.stmts.push_back(write_statement(std::move(text), params));
        }
        return;
    }

    Params pick(backend);
    std::string capture = "SET " + std::string(kPickedId) + " = (SELECT " + column_ref(backend, schema.key_column) +
                          " FROM " + table_of(schema, backend) + " t";
    append_where(capture, write_filter(filter, schema, pick));
    capture += " LIMIT 1)";
    out.stmts.push_back(plain_statement(std::move(capture), pick));

    const std::string by_key = column_ref(backend, schema.key_column) + " = " + std::string(kPickedId);
    Params params(backend);
    std::string text = update_head(schema, update, params);
    append_where(text, combine_conditions({by_key, write_filter(filter, schema, params)}, "AND"));
    Params read(backend);
    Statement row = select_row(schema, read, by_key, columns);
    if (before) {
        out.stmts.push_back(std::move(row));
        out.stmts.push_back(write_statement(std::move(text), params));
    } else {
        out.stmts.push_back(write_statement(std::move(text), params));
        out.stmts.push_back(std::move(row));
    }
}

// The keys of a unique index: the "keys" object of an index whose "options"
// has a truthy "unique" member.
const json::Object* unique_index_keys(const Value& index) {
    const Value* options = index.get("options");
    const Value* unique = options ? options->get("unique") : nullptr;
    if (unique == nullptr || !json::is_truthy(*unique)) return nullptr;
    const Value* keys = index.get("keys");
    const json::Object* members = keys ? keys->if_object() : nullptr;
    return members != nullptr && !members->empty() ? members : nullptr;
}

// The part of an upsert filter that names the document: the first
// alternative of an "$or", else the first element of an "$and" (as a
// creator-narrowed filter has it), else the filter itself.
const json::Object& key_part(const json::Object& filter) {
    static const json::Object kEmpty;
    for (std::string_view op : {"$or", "$and"}) {
        const Value* list = filter.find(op);
        if (list && list->is_array() && !list->as_array().empty()) {
            const json::Object* first = list->as_array().front().if_object();
            return first ? key_part(*first) : kEmpty;
        }
    }
    return filter;
}

// The conflict target of an upsert: "_id" when the key part names it, else
// the keys of a unique index it names completely, else all its equality
// members.
std::vector<std::string_view> conflict_target(const schema::Schema& schema, const json::Object& key) {
    std::vector<std::string_view> equal;
    for (const auto& [name, value] : key)
        if (!name.starts_with('$') && has_column(schema, name) && !value.is_object()) equal.push_back(name);
    if (contains(equal, "_id")) return {"_id"};
    for (const Value& index : schema.indexes) {
        const json::Object* keys = unique_index_keys(index);
        if (keys == nullptr) continue;
        std::vector<std::string_view> names;
        for (const auto& entry : *keys) names.push_back(entry.first);
        if (std::all_of(names.begin(), names.end(), [&](std::string_view n) { return contains(equal, n); }))
            return names;
    }
    for (const auto& [name, value] : key)
        if (!name.starts_with('$') && has_column(schema, name) && value.is_object())
            fail("upsert 条件 {} 需为等值（唯一键）条件", {name});
    if (equal.empty()) fail("upsert 需要唯一键条件（_id 或 unique 索引字段）");
    return equal;
}

// The equality members of a filter, which an inserted document takes over:
// its plain members, those of its "$and" elements and of an "$or"'s first
// alternative. The first occurrence of a name counts.
void equalities(const json::Object& filter, const schema::Schema& schema,
                std::vector<std::pair<std::string_view, const Value*>>& out) {
    for (const auto& [name, value] : filter) {
        const json::Array* list = value.if_array();
        if (name == "$and" && list) {
            for (const Value& f : *list)
                if (const json::Object* obj = f.if_object()) equalities(*obj, schema, out);
        } else if (name == "$or" && list && !list->empty()) {
            if (const json::Object* obj = list->front().if_object()) equalities(*obj, schema, out);
        } else if (!name.starts_with('$') && !value.is_object() && has_column(schema, name)) {
            const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
            if (!seen) out.emplace_back(name, &value);
        }
    }
}

// Whether the filter says nothing but "the target columns equal these
// values", so that a conflict on the target always matches it.
bool names_only_target(const json::Object& filter, const std::vector<std::string_view>& target) {
    if (filter.size() == 1) {
        for (std::string_view op : {"$or", "$and"})
            if (const Value* list = filter.find(op)) {
                const json::Array* items = list->if_array();
                const json::Object* only = items && items->size() == 1 ? items->front().if_object() : nullptr;
                return only != nullptr && names_only_target(*only, target);
            }
    }
    if (filter.size() != target.size()) return false;
    for (const auto& [name, value] : filter)
        if (name.starts_with('$') || value.is_object() || !contains(target, name)) return false;
    return true;
}

// INSERT, or on a conflict with the filter's unique key UPDATE with the
// update document. The rest of the filter guards the update: a row with the
// key that does not match the whole filter is left as it is, and nothing is
// handed back.
void upsert(const schema::Schema& schema, const Value& cmd, Translation& out) {
    const Backend backend = out.backend;
    const Dialect& d = dialect_of(backend);
    const Value& filter = member(cmd, "filter");
    const json::Object* filter_obj = filter.if_object();
    if (!filter_obj) fail("upsert 需要条件对象");

    const std::vector<std::string_view> target = conflict_target(schema, key_part(*filter_obj));
    std::vector<std::pair<std::string_view, const Value*>> inserted;
    equalities(*filter_obj, schema, inserted);
    json::Object key;  // the target columns with their values
    for (const auto& [name, value] : inserted)
        if (contains(target, name)) key.set(std::string(name), *value);

    // The inserted document: the filter's equalities, then "$setOnInsert",
    // "$set" and "$inc" (an increment of a missing value is the value).
    const Value& update = member(cmd, "update");
    for (std::string_view op : {"$setOnInsert", "$set", "$inc"}) {
        const Value* members = update.get(op);
        if (!members || !members->is_object()) continue;
        for (const auto& [name, value] : members->as_object()) {
            if (op == "$inc") check_increment(name, value);
            if (value.is_null() || !has_column(schema, name)) continue;
            const bool seen = std::any_of(inserted.begin(), inserted.end(),
                                          [&](const auto& p) { return p.first == name; });
            if (!seen) inserted.emplace_back(name, &value);
        }
    }
    std::vector<std::string_view> columns;
    for (const auto& entry : inserted) columns.push_back(entry.first);

    Params params(backend);
    std::string text = insert_head(schema, backend, columns);
    text += '(';
    for (std::size_t i = 0; i < inserted.size(); ++i) {
        if (i) text += ", ";
        params.bind(text, *inserted[i].second);
    }
    text += ')';

    const bool guarded = !names_only_target(*filter_obj, target);
    const std::string table = table_of(schema, backend);
    const std::vector<std::string_view> returned = returned_columns(schema);
    const bool before = returns_before(cmd);

    // The row as it is before the write, when the update will touch it.
    auto existing_row = [&] {
        Params read(backend);
        std::string where = render_filter(Value(key), schema, read);
        if (guarded) where = combine_conditions({std::move(where), write_filter(filter, schema, read)}, "AND");
        return select_row(schema, read, where, returned);
    };

    if (d.returning) {
        const std::vector<Assignment> sets = assignments(update, schema, params, table + ".");
        if (sets.empty()) fail("upsert 无冲突更新字段");
        text += " ON CONFLICT (";
        append_list(text, schema, backend, target);
        text += ") DO UPDATE SET ";
        append_assignments(text, sets);
        // Inside DO UPDATE the existing row goes by the table's name.
        if (guarded) text += " WHERE " + write_filter(filter, schema, params, table);
        if (!before) {
            out.stmts.push_back(returning_statement(std::move(text), params, schema, returned));
        } else if (d.returning_old) {
            // An inserted row has no old version: its all-NULL row is dropped.
            Statement stmt = returning_statement("WITH w AS (" + text, params, schema, returned, "old.");
            stmt.text += ") SELECT ";
            // The rows of w carry the document's names already.
            append_names(stmt.text, backend, returned);
            stmt.text += " FROM w WHERE " + quote_ident(backend, "_id") + " IS NOT NULL";
            out.stmts.push_back(std::move(stmt));
        } else {
            out.stmts.push_back(existing_row());
            out.stmts.push_back(write_statement(std::move(text), params));
        }
        return;
    }

    // MariaDB: ON DUPLICATE KEY UPDATE has no WHERE. Each assignment keeps the
    // old value unless the guard holds; the guard is evaluated once, in the
    // first assignment, before any column it reads has changed.
    const std::string guard = guarded ? write_filter(filter, schema, params, table) : std::string();
    const std::vector<Assignment> sets = assignments(update, schema, params);
    if (sets.empty()) fail("upsert 无冲突更新字段");
    text += " ON DUPLICATE KEY UPDATE ";
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const Assignment& a = sets[i];
        if (i) text += ", ";
        text.append(a.column).append(" = ");
        if (!guarded) {
            text += a.value;
            continue;
        }
        text += "IF(";
        if (i == 0) text.append("(").append(kGuardPassed).append(" := (").append(guard).append(") IS TRUE)");
        else text += kGuardPassed;
        text.append(", ").append(a.value).append(", ").append(a.column).append(")");
    }

    if (guarded) {
        Params reset(backend);
        out.stmts.push_back(plain_statement("SET " + std::string(kGuardPassed) + " = NULL", reset));
    }
    if (before) {
        out.stmts.push_back(existing_row());
        out.stmts.push_back(write_statement(std::move(text), params));
        return;
    }
    out.stmts.push_back(write_statement(std::move(text), params));
    // Read back by the key; a blocked guard (the variable 0) hands back nothing.
    Params read(backend);
    std::string where = render_filter(Value(std::move(key)), schema, read);
    if (guarded) where = combine_conditions({std::move(where), "COALESCE(" + std::string(kGuardPassed) + ", 1) = 1"}, "AND");
    out.stmts.push_back(select_row(schema, read, where, returned));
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
    std::vector<std::string> out;
    for (Assignment& a : assignments(update, schema, params)) out.push_back(a.column + " = " + a.value);
    return out;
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
