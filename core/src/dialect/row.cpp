#include "dialect/row.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "error.hpp"

namespace quillmoor::dialect {

namespace {

using json::Value;

const json::Array& read_columns(const Value& shape) {
    const Value* columns = shape.get("columns");
    if (!columns || !columns->is_array()) fail("rowShape 缺少 columns");
    return columns->as_array();
}

// Hash consistent with Value equality: 0.0 and -0.0 are equal floats, and an
// integer never equals a float (the kind takes part in the hash).
struct ValueHash {
    std::size_t operator()(const Value* v) const noexcept { return hash(*v); }

    static std::size_t mix(std::size_t seed, std::size_t h) noexcept {
        return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    }

    static std::size_t hash(const Value& v) noexcept {
        std::size_t h = static_cast<std::size_t>(v.kind());
        switch (v.kind()) {
            case json::Kind::Null: return h;
            case json::Kind::Bool: return mix(h, v.as_bool());
            case json::Kind::UInt: return mix(h, std::hash<std::uint64_t>{}(v.as_uint()));
            case json::Kind::Int: return mix(h, std::hash<std::int64_t>{}(v.as_int()));
            case json::Kind::Float: {
                const double d = v.as_float();
                return mix(h, std::hash<double>{}(d == 0.0 ? 0.0 : d));
            }
            case json::Kind::String: return mix(h, std::hash<std::string>{}(v.as_string()));
            case json::Kind::Array:
                for (const Value& e : v.as_array()) h = mix(h, hash(e));
                return h;
            case json::Kind::Object:
                for (const auto& [key, member] : v.as_object())
                    h = mix(mix(h, std::hash<std::string>{}(key)), hash(member));
                return h;
        }
        return h;
    }
};

struct ValueEqual {
    bool operator()(const Value* a, const Value* b) const noexcept { return *a == *b; }
};

using Column = ShapeReader::Column;
using Rows = std::vector<const Value*>;
using Groups = std::vector<Rows>;

// Places `value` at `path` inside `doc`. Intermediate objects are created
// even when the value is null and then left out; a member on the way that is
// no object stops the placement.
void place(json::Object& doc, const std::vector<std::string_view>& path, Value value) {
    if (path.empty()) return;
    json::Object* at = &doc;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        Value* next = at->find(path[i]);
        if (!next) next = &at->set(std::string(path[i]), json::Object());
        at = next->if_object();
        if (!at) return;
    }
    if (!value.is_null()) at->set(std::string(path.back()), std::move(value));
}

// Rows grouped by their value of `key`, in order of first appearance. Rows
// without a value form one group, or none when `skip_null` is set (a LEFT
// JOIN without a match has no item).
Groups group_rows(const Rows& rows, std::string_view key, bool skip_null) {
    static const Value kNull;
    Groups groups;
    if (rows.size() == 1) {
        const Value* v = rows.front()->get(key);
        if (!(skip_null && (!v || v->is_null()))) groups.push_back(rows);
        return groups;
    }
    std::unordered_map<const Value*, std::size_t, ValueHash, ValueEqual> group_of;
    group_of.reserve(rows.size());
    for (const Value* row : rows) {
        const Value* v = row->get(key);
        if (skip_null && (!v || v->is_null())) continue;
        auto [it, added] = group_of.try_emplace(v ? v : &kNull, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(row);
    }
    return groups;
}

json::Array build_documents(const std::vector<Column>& columns, std::string_view key, const Rows& rows,
                            bool skip_null);

// One document from the rows of one group: plain columns from the first row,
// the columns of a joined relation gathered from every row.
json::Object build_document(const std::vector<Column>& columns, const Rows& group) {
    static const Value kNull;
    json::Object doc;
    const Value& first = *group.front();
    for (const Column& c : columns) {
        if (c.is_array || c.relation) continue;
        const Value* v = first.get(c.alias);
        place(doc, c.path, v ? *v : kNull);
    }

    // Relations without item shapes: every row with a value is an item.
    struct Prefix {
        std::string_view name;
        std::vector<const Column*> columns;
    };
    std::vector<Prefix> prefixes;
    for (const Column& c : columns) {
        if (!c.is_array || c.relation || c.path.empty()) continue;
        auto it = std::find_if(prefixes.begin(), prefixes.end(),
                               [&](const Prefix& p) { return p.name == c.path.front(); });
        if (it == prefixes.end()) it = prefixes.insert(prefixes.end(), Prefix{c.path.front(), {}});
        it->columns.push_back(&c);
    }
    for (const Prefix& prefix : prefixes) {
        json::Array items;
        for (const Value* row : group) {
            json::Object item;
            for (const Column* c : prefix.columns) {
                const Value* v = row->get(c->alias);
                if (!v || v->is_null()) continue;
                const std::string_view name = c->path.back();
                if (!item.contains(name)) item.set(std::string(name), *v);
            }
            // A row whose joined columns are all null is a LEFT JOIN
            // without a match: no item.
            if (!item.empty()) items.emplace_back(std::move(item));
        }
        doc.set(std::string(prefix.name), std::move(items));
    }

    // Relations with item shapes: one item per distinct item key, however
    // many rows other joins multiplied it into; a to-one relation is its
    // first item, and absent without one.
    for (const Column& c : columns) {
        if (!c.relation) continue;
        json::Array items = build_documents(c.sub, c.alias, group, true);
        if (c.is_array) place(doc, c.path, Value(std::move(items)));
        else if (!items.empty()) place(doc, c.path, std::move(items.front()));
    }
    return doc;
}

json::Array build_documents(const std::vector<Column>& columns, std::string_view key, const Rows& rows,
                            bool skip_null) {
    const Groups groups = group_rows(rows, key, skip_null);
    json::Array documents;
    documents.reserve(groups.size());
    for (const Rows& group : groups) documents.emplace_back(build_document(columns, group));
    return documents;
}

}  // namespace

ShapeReader::ShapeReader(const Value& shape) : columns_(read(shape)) {}

std::vector<ShapeReader::Column> ShapeReader::read(const Value& shape) {
    const json::Array& columns = read_columns(shape);
    std::vector<Column> out;
    out.reserve(columns.size());
    for (const Value& c : columns) {
        const Value* alias = c.get("alias");
        if (!alias || !alias->is_string()) fail("列缺 alias");
        Column column;
        column.alias = alias->as_string();
        if (const json::Array* path = c.get("path") ? c.get("path")->if_array() : nullptr)
            for (const Value& step : *path)
                if (step.is_string()) column.path.emplace_back(step.as_string());
        if (const Value* is_array = c.get("isArray"); is_array && is_array->is_bool())
            column.is_array = is_array->as_bool();
        if (const Value* sub = c.get("subShape"); sub && !sub->is_null()) {
            column.relation = true;
            column.sub = read(*sub);
        }
        out.push_back(std::move(column));
    }
    return out;
}

json::Array restore_rows(const ShapeReader& shape, const json::Array& rows) {
    const auto& columns = shape.columns();

    // Rows are grouped by the first root column whose path ends in "_id".
    // Without one (a projection that leaves "_id" out) nothing tells two rows
    // of one document apart from two documents: every row is its own.
    std::string_view key_alias;
    bool keyed = false;
    for (const auto& c : columns)
        if (!c.is_array && !c.relation && !c.path.empty() && c.path.back() == "_id") {
            key_alias = c.alias;
            keyed = true;
            break;
        }

    Rows all;
    all.reserve(rows.size());
    for (const Value& row : rows) all.push_back(&row);
    if (all.empty()) return {};
    if (keyed) return build_documents(columns, key_alias, all, false);
    json::Array documents;
    documents.reserve(all.size());
    for (const Value* row : all) documents.emplace_back(build_document(columns, {row}));
    return documents;
}

}  // namespace quillmoor::dialect
