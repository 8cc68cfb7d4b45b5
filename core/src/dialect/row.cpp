#include "dialect/row.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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

// Places a copy of `value` at `path` inside `doc`. Intermediate objects are
// created even when the value is null and then left out; a member on the way
// that is no object stops the placement.
void place(json::Object& doc, std::span<const std::string_view> path, const Value& value) {
    if (path.empty()) return;
    json::Object* at = &doc;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        Value* next = at->find(path[i]);
        if (!next) next = &at->set(std::string(path[i]), json::Object());
        at = next->if_object();
        if (!at) return;
    }
    if (!value.is_null()) at->set(std::string(path.back()), value);
}

// The member `alias` of a row, looked for first at `hint`: the rows of one
// result have the same columns, so a column is mostly where the previous row
// had it. A search updates the hint.
const Value* member_at(const Value& row, std::string_view alias, std::size_t& hint) {
    const json::Object* object = row.if_object();
    if (object == nullptr) return nullptr;
    if (hint < object->size()) {
        const json::Object::Member& member = object->begin()[static_cast<std::ptrdiff_t>(hint)];
        if (json::same_key(member.first, alias)) return &member.second;
    }
    auto it = std::lower_bound(object->begin(), object->end(), alias,
                               [](const json::Object::Member& m, std::string_view key) {
                                   return std::string_view(m.first) < key;
                               });
    if (it == object->end() || !json::same_key(it->first, alias)) return nullptr;
    hint = static_cast<std::size_t>(it - object->begin());
    return &it->second;
}

// A root column and its position in the shape; `hint` is where the last row
// read had it (see member_at).
struct Placed {
    const ShapeReader::Column* column;
    std::size_t order;
    mutable std::size_t hint = 0;

    const Value* in(const Value& row) const { return member_at(row, column->alias, hint); }
};

// Appends to `members` what placing `columns` one after another in shape
// order would give, built in key order instead, so that each object is
// appended to and never shifted. The columns are sorted by path, then by
// shape order. Objects a path runs through are built on an explicit stack of
// levels: a path may be a thousand names long.
//
// Of the columns whose path ends at a member, the last one with a value sets
// it; one ending there with null only creates it when a longer path passes
// through. A value that is an object takes the longer paths placed after it;
// any other value stops them, and replaces what the earlier ones built.
void place_sorted(std::span<const Placed> columns, const Value& row,
                  std::vector<json::Object::Member>& members) {
    // The columns [next, end) share their first `depth` path names; `key` is
    // the name of the member the level's object becomes in the level above.
    struct Level {
        std::size_t next, end, depth;
        std::string_view key;
        std::vector<json::Object::Member> members;
    };
    std::vector<Level> levels;
    levels.push_back(Level{0, columns.size(), 0, {}, std::move(members)});
    while (true) {
        Level& level = levels.back();
        if (level.next == level.end) {
            if (levels.size() == 1) break;
            Level done = std::move(level);
            levels.pop_back();
            levels.back().members.emplace_back(std::string(done.key),
                                               json::Object::from_unsorted(std::move(done.members)));
            continue;
        }
        const std::size_t depth = level.depth;
        const std::size_t i = level.next;
        const std::string_view key = columns[i].column->path[depth];
        std::size_t end = i;
        while (end < level.end && columns[end].column->path[depth] == key) ++end;
        std::size_t deeper = i;  // shorter paths sort first
        while (deeper < end && columns[deeper].column->path.size() == depth + 1) ++deeper;
        level.next = end;

        const Placed* last = nullptr;
        const Value* value = nullptr;
        for (std::size_t j = i; j < deeper; ++j)
            if (const Value* v = columns[j].in(row); v && !v->is_null()) {
                last = &columns[j];
                value = v;
            }
        if (value == nullptr) {
            if (deeper < end) {
                std::vector<json::Object::Member> inner;
                inner.reserve(end - deeper);
                levels.push_back(Level{deeper, end, depth + 1, key, std::move(inner)});
            }
        } else if (!value->is_object() || deeper == end) {
            level.members.emplace_back(std::string(key), *value);
        } else {
            // Rare: the row holds an object there and longer paths go into
            // it. They are placed one by one, in shape order.
            std::vector<Placed> later;
            for (std::size_t j = deeper; j < end; ++j)
                if (columns[j].order > last->order) later.push_back(columns[j]);
            std::sort(later.begin(), later.end(),
                      [](const Placed& a, const Placed& b) { return a.order < b.order; });
            Value object = *value;
            for (const Placed& p : later) {
                const Value* v = p.in(row);
                place(object.as_object(), std::span(p.column->path).subspan(depth + 1),
                      v ? *v : Value());
            }
            level.members.emplace_back(std::string(key), std::move(object));
        }
    }
    members = std::move(levels.front().members);
}

// place_sorted for columns whose paths are all one name long, as nearly
// every shape's are: members straight from the columns, no levels.
void place_flat(std::span<const Placed> columns, const Value& row,
                std::vector<json::Object::Member>& members) {
    for (std::size_t i = 0; i < columns.size();) {
        const std::string_view key = columns[i].column->path.front();
        const Value* value = nullptr;
        std::size_t end = i;
        for (; end < columns.size() && json::same_key(columns[end].column->path.front(), key); ++end)
            if (const Value* v = columns[end].in(row); v && !v->is_null()) value = v;
        if (value != nullptr) members.emplace_back(std::string(key), *value);
        i = end;
    }
}

using Column = ShapeReader::Column;
using Rows = std::span<const Value* const>;

// How the documents of one shape level are built, worked out once for all
// rows: the plain columns sorted by path, the relations without item shapes
// (every row with a value is an item), and the relations whose sub-shape
// describes items keyed by the relation column.
struct Layout {
    struct Prefix {
        std::string_view name;
        std::vector<Placed> columns;
    };
    struct Relation {
        const Column* column;
        std::unique_ptr<Layout> items;
    };
    std::vector<Placed> placed;
    bool flat = true;  // every placed path one name long
    std::vector<Prefix> prefixes;
    std::vector<Relation> relations;

    explicit Layout(const std::vector<Column>& columns) {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (!columns[i].is_array && !columns[i].relation && !columns[i].path.empty())
                placed.push_back({&columns[i], i});
        const auto by_path = [](const Placed& a, const Placed& b) { return a.column->path < b.column->path; };
        if (!std::is_sorted(placed.begin(), placed.end(), by_path))  // shapes mostly come sorted
            std::stable_sort(placed.begin(), placed.end(), by_path);
        flat = std::all_of(placed.begin(), placed.end(),
                           [](const Placed& p) { return p.column->path.size() == 1; });

        // In order of first appearance, each with its columns sorted by
        // member name (then shape order, the first non-null of a name being
        // the one kept).
        std::unordered_map<std::string_view, std::size_t> prefix_of;
        for (const Column& c : columns) {
            if (c.relation) {
                if (!c.path.empty()) relations.push_back({&c, std::make_unique<Layout>(c.sub)});
                continue;
            }
            if (!c.is_array || c.path.empty()) continue;
            auto [it, added] = prefix_of.try_emplace(c.path.front(), prefixes.size());
            if (added) prefixes.push_back(Prefix{c.path.front(), {}});
            prefixes[it->second].columns.push_back({&c, prefixes[it->second].columns.size()});
        }
        for (Prefix& prefix : prefixes)
            std::stable_sort(prefix.columns.begin(), prefix.columns.end(), [](const Placed& a, const Placed& b) {
                return a.column->path.back() < b.column->path.back();
            });
    }
};

// Rows in groups, the rows of each group next to each other in one list:
// two lists however many groups there are.
class Groups {
public:
    std::size_t size() const noexcept { return ends_.size(); }
    Rows operator[](std::size_t g) const noexcept {
        const std::size_t begin = g == 0 ? 0 : ends_[g - 1];
        return Rows(rows_).subspan(begin, ends_[g] - begin);
    }

private:
    friend Groups group_rows(Rows rows, std::optional<std::string_view> key, bool skip_null);
    std::vector<const Value*> rows_;
    std::vector<std::uint32_t> ends_;  // where each group ends in rows_
};

// Rows grouped by their value of `key`, in order of first appearance; every
// row its own group without a key. Rows without a value form one group, or
// none when `skip_null` is set (a LEFT JOIN without a match has no item).
Groups group_rows(Rows rows, std::optional<std::string_view> key, bool skip_null) {
    static const Value kNull;
    constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
    Groups groups;
    if (!key) {
        groups.rows_.assign(rows.begin(), rows.end());
        groups.ends_.reserve(rows.size());
        for (std::size_t i = 1; i <= rows.size(); ++i) groups.ends_.push_back(static_cast<std::uint32_t>(i));
        return groups;
    }
    // The group of each row, numbered in order of first appearance. A few
    // rows (the items of one document) are matched against the keys found
    // so far; more go through an open addressing table, at most half full.
    std::vector<std::uint32_t> group_of(rows.size(), kNone);
    std::vector<const Value*> keys;
    std::vector<std::uint32_t> slots;
    constexpr std::size_t kFewRows = 16;
    if (rows.size() > kFewRows) slots.assign(std::bit_ceil(rows.size() * 2 + 2), kNone);
    const std::size_t mask = slots.empty() ? 0 : slots.size() - 1;
    std::size_t hint = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Value* v = member_at(*rows[r], *key, hint);
        if (skip_null && (!v || v->is_null())) continue;
        if (v == nullptr) v = &kNull;
        // The number of the group of v; keys.size() when v starts a new one.
        auto group = static_cast<std::uint32_t>(keys.size());
        if (slots.empty()) {
            for (std::uint32_t g = 0; g < keys.size(); ++g)
                if (*keys[g] == *v) {
                    group = g;
                    break;
                }
        } else {
            std::size_t i = ValueHash::hash(*v) & mask;
            while (slots[i] != kNone && !(*keys[slots[i]] == *v)) i = (i + 1) & mask;
            if (slots[i] == kNone) slots[i] = group;
            group = slots[i];
        }
        if (group == keys.size()) {
            keys.push_back(v);
            groups.ends_.push_back(0);
        }
        group_of[r] = group;
        ++groups.ends_[group];  // a count for now
    }
    std::uint32_t end = 0;
    for (std::uint32_t& at : groups.ends_) at = (end += at) - at;  // where each group begins
    groups.rows_.resize(end);
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (group_of[r] != kNone) groups.rows_[groups.ends_[group_of[r]]++] = rows[r];
    return groups;
}

json::Array build_documents(const Layout& layout, std::optional<std::string_view> key, Rows rows,
                            bool skip_null) {
    json::Array documents;
    const Groups groups = group_rows(rows, key, skip_null);
    documents.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Rows group = groups[g];
        std::vector<json::Object::Member> members;
        members.reserve(layout.placed.size() + layout.prefixes.size() + layout.relations.size());
        if (layout.flat)
            place_flat(layout.placed, *group.front(), members);
        else
            place_sorted(layout.placed, *group.front(), members);
        for (const Layout::Prefix& prefix : layout.prefixes) {
            json::Array items;
            for (const Value* row : group) {
                std::vector<json::Object::Member> item;
                item.reserve(prefix.columns.size());
                for (const Placed& c : prefix.columns) {
                    const Value* v = c.in(*row);
                    if (!v || v->is_null()) continue;
                    const std::string_view name = c.column->path.back();
                    if (item.empty() || item.back().first != name) item.emplace_back(std::string(name), *v);
                }
                // A row whose joined columns are all null is a LEFT JOIN
                // without a match: no item.
                if (!item.empty()) items.emplace_back(json::Object::from_unsorted(std::move(item)));
            }
            // After the root columns, so a relation replaces a root member of
            // its name.
            members.emplace_back(std::string(prefix.name), std::move(items));
        }
        // Relations with item shapes: one item per distinct item key, however
        // many rows other joins multiplied it into; a to-one relation is its
        // first item, and absent without one.
        std::vector<std::pair<const Column*, Value>> deeper;
        for (const Layout::Relation& relation : layout.relations) {
            const Column& c = *relation.column;
            json::Array items = build_documents(*relation.items, c.alias, group, true);
            Value value;
            if (c.is_array) value = Value(std::move(items));
            else if (!items.empty()) value = std::move(items.front());
            else continue;
            if (c.path.size() == 1) members.emplace_back(std::string(c.path.front()), std::move(value));
            else deeper.emplace_back(&c, std::move(value));
        }
        json::Object doc = json::Object::from_unsorted(std::move(members));
        for (auto& [c, value] : deeper) place(doc, c->path, value);
        documents.emplace_back(std::move(doc));
    }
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
        // Restored documents nest no deeper than the values handed in.
        if (column.path.size() > kMaxPathDepth)
            fail("列 {} 的 path 过深（超过 {} 层）", {column.alias, std::to_string(kMaxPathDepth)});
        if (const Value* is_array = c.get("isArray"); is_array && is_array->is_bool())
            column.is_array = is_array->as_bool();
        // A sub-shape describes the items of a joined relation.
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
    std::optional<std::string_view> key;
    for (const auto& c : columns)
        if (!c.is_array && !c.relation && !c.path.empty() && c.path.back() == "_id") {
            key = c.alias;
            break;
        }

    std::vector<const Value*> all;
    all.reserve(rows.size());
    for (const Value& row : rows) all.push_back(&row);
    return build_documents(Layout(columns), key, all, false);
}

}  // namespace quillmoor::dialect
