#include "dialect/condition.hpp"

namespace quillmoor::dialect {

namespace {

using json::Value;

// "<column> <op> <placeholder>", the value bound.
std::string comparison(std::string_view column, std::string_view op, const Value& value,
                       Params& params) {
    std::string out;
    out.reserve(column.size() + op.size() + 8);
    out.append(column).append(" ").append(op).append(" ");
    params.bind(out, value);
    return out;
}

// "<column> [NOT] IN (...)", one placeholder per element. An empty list is a
// constant: nothing is IN it, everything is NOT IN it.
std::string membership(std::string_view column, bool negated, const json::Array& values,
                       Params& params) {
    const Dialect& d = params.dialect();
    if (values.empty()) return std::string(negated ? d.true_literal : d.false_literal);
    std::string out(column);
    out += negated ? " NOT IN (" : " IN (";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        params.bind(out, values[i]);
    }
    out += ')';
    return out;
}

std::string negate(std::string inner) {
    if (inner.empty()) return inner;
    return "NOT " + inner;
}

// One operator of an operator object; empty when it has no rendering.
std::string render_operator(std::string_view op, const Value& value, std::string_view column,
                            Params& params) {
    struct Compare {
        std::string_view op, sql;
    };
    static constexpr Compare kCompares[] = {{"$eq", "="},  {"$ne", "<>"}, {"$gt", ">"},
                                            {"$gte", ">="}, {"$lt", "<"},  {"$lte", "<="}};
    for (const Compare& c : kCompares)
        if (op == c.op) return comparison(column, c.sql, value, params);

    if (op == "$in" || op == "$nin") {
        if (const json::Array* values = value.if_array())
            return membership(column, op == "$nin", *values, params);
    } else if (op == "$not") {
        std::string inner = render_field(value, column, params);
        if (!inner.empty()) return negate(std::move(inner));
    } else if (op == "$regex") {
        // PostgreSQL spells regular-expression matching as "~":
        // https://www.postgresql.org/docs/current/functions-matching.html#FUNCTIONS-POSIX-REGEXP
        // SQLite parses REGEXP but needs the application to supply the
        // function: https://www.sqlite.org/lang_expr.html#regexp
        if (value.is_string())
            return comparison(column, params.backend() == Backend::Postgres ? "~" : "REGEXP",
                              value, params);
    } else if (op == "$exists") {
        const bool absent = value.is_bool() && !value.as_bool();
        return std::string(column) + (absent ? " IS NULL" : " IS NOT NULL");
    }
    params.mark_lossy();
    return {};
}

// The elements of an "$and" array joined with AND. An element without a
// condition holds for every row and simply drops out.
std::string render_all(const json::Array& filters, const schema::Schema& schema, Params& params,
                       std::string_view alias) {
    std::vector<std::string> parts;
    parts.reserve(filters.size());
    for (const Value& f : filters) parts.push_back(render_filter(f, schema, params, alias));
    return combine_conditions(std::move(parts), "AND");
}

// The elements of an "$or" / "$nor" array joined with OR. An element without
// a condition holds for every row, and so does the whole disjunction: then
// `always` is set, the values bound so far are taken back and "" returned.
std::string render_any(const json::Array& filters, const schema::Schema& schema, Params& params,
                       std::string_view alias, bool& always) {
    const std::size_t mark = params.size();
    std::vector<std::string> parts;
    parts.reserve(filters.size());
    for (const Value& f : filters) {
        std::string part = render_filter(f, schema, params, alias);
        if (part.empty()) {
            params.rollback(mark);
            always = true;
            return {};
        }
        parts.push_back(std::move(part));
    }
    return combine_conditions(std::move(parts), "OR");
}

// "$nor": none of the filters of an array may match, NOT (a OR b ...); a
// single filter object is taken alone. When the filters hold for every row
// (or there are none), no row is left.
std::string render_nor(const Value& nor, const schema::Schema& schema, Params& params,
                       std::string_view alias) {
    bool always = false;
    std::string inner = nor.is_array() ? render_any(nor.as_array(), schema, params, alias, always)
                                       : render_filter(nor, schema, params, alias);
    if (inner.empty()) return std::string(params.dialect().false_literal);
    return negate(std::move(inner));
}

}  // namespace

std::string column_ref(Backend backend, std::string_view column, std::string_view alias) {
    std::string out(alias);
    out += '.';
    append_ident(out, backend, column);
    return out;
}

std::string combine_conditions(std::vector<std::string> parts, std::string_view joiner) {
    std::erase_if(parts, [](const std::string& p) { return p.empty(); });
    if (parts.empty()) return {};
    if (parts.size() == 1) return std::move(parts.front());
    std::size_t length = parts.size() - 1;  // opening parentheses
    for (const std::string& p : parts) length += p.size() + joiner.size() + 3;
    std::string out;
    out.reserve(length);
    out.append(parts.size() - 1, '(');
    out += parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i)
        out.append(" ").append(joiner).append(" ").append(parts[i]).append(")");
    return out;
}

std::string render_field(const Value& value, std::string_view column, Params& params) {
    const json::Object* ops = value.if_object();
    if (!ops) return comparison(column, "=", value, params);
    std::vector<std::string> parts;
    parts.reserve(ops->size());
    for (const auto& [op, operand] : *ops) parts.push_back(render_operator(op, operand, column, params));
    return combine_conditions(std::move(parts), "AND");
}

std::string render_filter(const Value& filter, const schema::Schema& schema, Params& params,
                          std::string_view alias) {
    const json::Object* obj = filter.if_object();
    if (!obj) {
        if (!filter.is_null()) params.mark_lossy();
        return {};
    }
    // Every member is a condition of its own and all of them must hold, the
    // logical operators included: {"$or": [...], "b": 2} needs b = 2 as well.
    std::vector<std::string> parts;
    parts.reserve(obj->size());
    for (const auto& [key, value] : *obj) {
        if (key == "$and" && value.is_array()) {
            parts.push_back(render_all(value.as_array(), schema, params, alias));
        } else if (key == "$or" && value.is_array()) {
            bool always = false;
            parts.push_back(render_any(value.as_array(), schema, params, alias, always));
        } else if (key == "$nor") {
            parts.push_back(render_nor(value, schema, params, alias));
        } else if (key.starts_with('$') || !has_column(schema, key)) {
            params.mark_lossy();
        } else {
            parts.push_back(render_field(value, column_ref(params.backend(), column_of(schema, key), alias), params));
        }
    }
    return combine_conditions(std::move(parts), "AND");
}

}  // namespace quillmoor::dialect
