#include "dialect/condition.hpp"

#include "error.hpp"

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

std::string null_test(std::string_view column, bool is_null) {
    std::string out(column);
    out += is_null ? " IS NULL" : " IS NOT NULL";
    return out;
}

std::string either(std::string a, std::string b, std::string_view joiner) {
    return combine_conditions({std::move(a), std::move(b)}, joiner);
}

// A missing value is NULL in a column, and the document database lets
// negations and comparisons with null match it; SQL's "<>", "NOT IN" and
// "= NULL" never do. Null operands therefore become IS [NOT] NULL tests and
// negations are widened to the NULL rows.
std::string compare(std::string_view column, std::string_view op, const Value& value,
                    Params& params) {
    if (value.is_null()) {
        if (op == "=" || op == ">=" || op == "<=") return null_test(column, true);
        if (op == "<>") return null_test(column, false);
        return std::string(params.dialect().false_literal);  // nothing is above or below null
    }
    if (op == "<>") return either(comparison(column, op, value, params), null_test(column, true), "OR");
    return comparison(column, op, value, params);
}

// "<column> [NOT] IN (...)", one placeholder per non-null element; a null
// element stands for the NULL rows. An empty list is a constant: nothing is
// IN it, everything is NOT IN it.
std::string membership(std::string_view column, bool negated, const json::Array& values,
                       Params& params) {
    const Dialect& d = params.dialect();
    bool with_null = false;
    std::string list(column);
    list += negated ? " NOT IN (" : " IN (";
    bool any = false;
    for (const Value& v : values) {
        if (v.is_null()) {
            with_null = true;
            continue;
        }
        if (any) list += ", ";
        any = true;
        params.bind(list, v);
    }
    list += ')';
    if (!any) {
        if (with_null) return null_test(column, !negated);
        return std::string(negated ? d.true_literal : d.false_literal);
    }
    // NOT IN holds for the NULL rows unless null is one of the values.
    if (negated) return either(std::move(list), null_test(column, !with_null), with_null ? "AND" : "OR");
    return with_null ? either(std::move(list), null_test(column, true), "OR") : list;
}

// The rows a condition does not select: those where it is false and those
// where it is NULL (a comparison with a NULL column).
std::string negate(std::string inner) {
    if (inner.empty()) return inner;
    return "(" + inner + ") IS NOT TRUE";
}

// "$in" of a phase-two command still holding the phase-one placeholder: read
// as it stands it would select every row.
[[noreturn]] void unfilled_placeholder() {
    fail("translate: 条件含未替换的占位符 {}（需先填入第一阶段的 _id）", {"{{phase1.ids}}"});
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
        if (op == c.op) return compare(column, c.sql, value, params);

    if (op == "$in" || op == "$nin") {
        if (const json::Array* values = value.if_array())
            return membership(column, op == "$nin", *values, params);
        if (value.is_string() && value.as_string() == kPhaseOneIds) unfilled_placeholder();
        params.mark_malformed();
        return {};
    } else if (op == "$not") {
        if (!value.is_object() || value.as_object().empty()) {
            params.mark_malformed();
            return {};
        }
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
        return null_test(column, absent);
    }
    params.mark_lossy();
    return {};
}

std::string render_object(const Value& filter, const schema::Schema& schema, Params& params,
                          std::string_view alias);

// The array of a logical operator: "$and", "$or" and "$nor" take a non-empty
// array of filter objects; anything else is malformed.
const json::Array* logical_operand(const Value& value, Params& params) {
    const json::Array* filters = value.if_array();
    bool ok = filters != nullptr && !filters->empty();
    if (ok)
        for (const Value& f : *filters) ok = ok && f.is_object();
    if (ok) return filters;
    params.mark_malformed();
    return nullptr;
}

// The elements of an "$and" array joined with AND. An element without a
// condition holds for every row and simply drops out.
std::string render_all(const json::Array& filters, const schema::Schema& schema, Params& params,
                       std::string_view alias) {
    std::vector<std::string> parts;
    parts.reserve(filters.size());
    for (const Value& f : filters) parts.push_back(render_object(f, schema, params, alias));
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
        std::string part = render_object(f, schema, params, alias);
        if (part.empty()) {
            params.rollback(mark);
            always = true;
            return {};
        }
        parts.push_back(std::move(part));
    }
    return combine_conditions(std::move(parts), "OR");
}

// "$nor": none of the filters may match. When one of them holds for every
// row, no row is left.
std::string render_nor(const json::Array& nor, const schema::Schema& schema, Params& params,
                       std::string_view alias) {
    bool always = false;
    std::string inner = render_any(nor, schema, params, alias, always);
    if (inner.empty()) return std::string(params.dialect().false_literal);
    return negate(std::move(inner));
}

std::string render_object(const Value& filter, const schema::Schema& schema, Params& params,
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
        if (key == "$and" || key == "$or" || key == "$nor") {
            const json::Array* filters = logical_operand(value, params);
            if (!filters) continue;
            bool always = false;
            if (key == "$and") parts.push_back(render_all(*filters, schema, params, alias));
            else if (key == "$or") parts.push_back(render_any(*filters, schema, params, alias, always));
            else parts.push_back(render_nor(*filters, schema, params, alias));
        } else if (key.starts_with('$')) {
            params.mark_lossy();
        } else if (value.is_object() && value.as_object().empty()) {
            // {f: {}} asks for an embedded empty document, which no column holds.
            params.mark_malformed();
        } else if (!has_column(schema, key)) {
            params.mark_lossy();
        } else {
            parts.push_back(render_field(value, column_ref(params.backend(), column_of(schema, key), alias), params));
        }
    }
    return combine_conditions(std::move(parts), "AND");
}

// Mirrors the checks of the rendering above without building any text.
bool malformed_field(const Value& value) {
    const json::Object* ops = value.if_object();
    if (!ops) return false;
    if (ops->empty()) return true;
    for (const auto& [op, operand] : *ops) {
        if ((op == "$in" || op == "$nin") && !operand.is_array()) return true;
        if (op == "$not" && (!operand.is_object() || operand.as_object().empty() ||
                             malformed_field(operand)))
            return true;
    }
    return false;
}

bool malformed_object(const Value& filter, const schema::Schema& schema) {
    const json::Object* obj = filter.if_object();
    if (!obj) return false;
    for (const auto& [key, value] : *obj) {
        if (key == "$and" || key == "$or" || key == "$nor") {
            const json::Array* filters = value.if_array();
            if (!filters || filters->empty()) return true;
            for (const Value& f : *filters)
                if (!f.is_object() || malformed_object(f, schema)) return true;
        } else if (key.starts_with('$')) {
            continue;
        } else if (value.is_object() && value.as_object().empty()) {
            return true;
        } else if (has_column(schema, key) && malformed_field(value)) {
            return true;
        }
    }
    return false;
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
    if (!ops) return compare(column, "=", value, params);
    std::vector<std::string> parts;
    parts.reserve(ops->size());
    for (const auto& [op, operand] : *ops) parts.push_back(render_operator(op, operand, column, params));
    return combine_conditions(std::move(parts), "AND");
}

std::string render_filter(const Value& filter, const schema::Schema& schema, Params& params,
                          std::string_view alias) {
    const std::size_t mark = params.size();
    const std::size_t malformed = params.malformed();
    std::string text = render_object(filter, schema, params, alias);
    // The document database refuses a malformed filter; the SQL reads nothing
    // rather than the rows of whatever part could be rendered.
    if (params.malformed() != malformed) {
        params.rollback(mark);
        return std::string(params.dialect().false_literal);
    }
    return text;
}

bool is_malformed_filter(const Value& filter, const schema::Schema& schema) {
    return malformed_object(filter, schema);
}

}  // namespace quillmoor::dialect
