/*
 * Turns one planner command into a Translation by reading its "kind" and "collection", looking up
 * the schema, flagging a malformed read filter, and then handing the same Translation to the find,
 * count, aggregate or write translator. The translators append statements, warnings and
 * unsupported entries to that shared object. to_json then consumes it into JSON whose objects list
 * their members in key order, each read statement carrying its row shape.
 */
#include "dialect/translate.hpp"

#include "dialect/aggregate.hpp"
#include "dialect/condition.hpp"
#include "dialect/select.hpp"
#include "dialect/write.hpp"
#include "error.hpp"

namespace quillmoor::dialect {

namespace {

using json::Value;

// Takes the strings by value and moves each one into the array, so the caller's vector is left
// holding moved-from strings.
json::Array string_array(std::vector<std::string> texts) {
    json::Array out;
    out.reserve(texts.size());
    for (std::string& t : texts) out.emplace_back(std::move(t));
    return out;
}

Value statement_to_json(Statement stmt) {
    json::Object out;
    out.reserve(5);
    // Members in key order: isWrite, params, returning, rowShape, text.
    out.set("isWrite", stmt.is_write);
    out.set("params", std::move(stmt.params));
    out.set("returning", string_array(std::move(stmt.returning)));
    // A statement without a row shape serialises rowShape as null, not as an empty column list.
    out.set("rowShape", stmt.row_shape ? shape_to_json(std::move(*stmt.row_shape)) : Value());
    out.set("text", std::move(stmt.text));
    return out;
}

// Whether a read's filter, or one of its "$match" stages, is malformed; the
// statement then reads no row and the Host learns why.
bool reads_malformed_filter(const schema::Schema& schema, const Value& cmd, bool pipeline) {
    // For find and count only cmd.filter is checked, and a command with no filter is never
    // malformed.
    if (!pipeline) {
        const Value* filter = cmd.get("filter");
        return filter != nullptr && is_malformed_filter(*filter, schema);
    }
    const Value* stages = cmd.get("pipeline");
    // A missing or non-array pipeline counts as well-formed; the first malformed "$match" stage is
    // enough to report.
    if (stages == nullptr || !stages->is_array()) return false;
    for (const Value& stage : stages->as_array())
        if (const Value* match = stage.get("$match"); match && is_malformed_filter(*match, schema))
            return true;
    return false;
}

Value malformed_filter_entry() {
    return json::Object{{"code", "invalidFilter"},
                        {"reason", "条件格式无效（文档数据库拒绝执行），SQL 不读取任何行"}};
}

}  // namespace

void report_partial_condition(Translation& out, std::string_view as) {
    json::Object entry{{"code", "condition"}, {"reason", "条件中有无法翻译为 SQL 的部分，结果可能多于预期"}};
    std::string where = "$match ";
    // An empty `as` means the root filter, so the warning names "$match"; otherwise the entry also
    // records the relation.
    if (!as.empty()) {
        entry.set("as", Value(as));
        where = format_message("$lookup 关系 {} 的条件", {as});
    }
    // The same part of a statement is reported once.
    for (const Value& earlier : out.unsupported)
        if (earlier == Value(entry)) return;
    // Warnings and entries grow together, so a repeated report for the same `as` (for example
    // "author" twice) adds one of each.
    out.warnings.push_back(
        format_message("{}含无法翻译为 SQL 的部分，已忽略该部分（_unsupported:condition）", {where}));
    out.unsupported.emplace_back(std::move(entry));
}

// Recurses only into relation columns; a plain column's subShape is null even if sub_shape holds
// items.
Value shape_to_json(RowShape shape) {
    json::Array columns;
    columns.reserve(shape.size());
    for (ShapeColumn& c : shape) {
        json::Object column;
        column.reserve(4);
        column.set("alias", std::move(c.alias));
        column.set("isArray", c.is_array);
        column.set("path", string_array(std::move(c.path)));
        column.set("subShape", c.is_relation ? shape_to_json(std::move(c.sub_shape)) : Value());
        columns.emplace_back(std::move(column));
    }
    json::Object out;
    out.set("columns", std::move(columns));
    return out;
}

// Rvalue-qualified because it moves the statements, entries and warnings out, leaving the
// Translation emptied.
Value Translation::to_json() && {
    json::Array statements;
    statements.reserve(stmts.size());
    for (Statement& s : stmts) statements.push_back(statement_to_json(std::move(s)));
    json::Object out;
    out.reserve(4);
    out.set("backend", dialect_of(backend).name);
    out.set("stmts", std::move(statements));
    out.set("unsupported", std::move(unsupported));
    out.set("warnings", string_array(std::move(warnings)));
    return out;
}

Translation translate(const schema::SchemaRegistry& registry, Backend backend, Value cmd) {
    const Value* kind_value = cmd.get("kind");
    // A missing or non-string kind becomes "", which falls through to the unknown-kind failure.
    const std::string_view kind =
        kind_value && kind_value->is_string() ? std::string_view(kind_value->as_string()) : "";
    enum class Kind { Find, Count, Aggregate, Write };
    Kind k;
    // "findOne" shares the find path; translate_find adds its LIMIT 1.
    if (kind == "find" || kind == "findOne") k = Kind::Find;
    else if (kind == "countDocuments") k = Kind::Count;
    else if (kind == "aggregate") k = Kind::Aggregate;
    else if (is_write_kind(kind)) k = Kind::Write;
    else fail("translate: 未支持的命令 kind = {}", {kind});

    const Value* collection_value = cmd.get("collection");
    const std::string_view collection = collection_value && collection_value->is_string()
                                            ? std::string_view(collection_value->as_string())
                                            : "";
    const schema::Schema& schema = schema_by_collection(registry, collection);

    Translation out{backend, {}, {}, {}};
    // Writes skip this check; the malformed entry is pushed before any translator adds its own
    // entries.
    if (k != Kind::Write && reads_malformed_filter(schema, cmd, k == Kind::Aggregate))
        out.unsupported.push_back(malformed_filter_entry());
    switch (k) {
        case Kind::Find: out.stmts.push_back(translate_find(schema, cmd, out)); break;
        case Kind::Count: out.stmts.push_back(translate_count(schema, cmd, out)); break;
        // Aggregate and write translators push their own statements, possibly several, instead of
        // returning one.
        case Kind::Aggregate: translate_aggregate(registry, schema, cmd, out); break;
        case Kind::Write: translate_write(schema, kind, cmd, out); break;
    }
    return out;
}

}  // namespace quillmoor::dialect
