#include "dialect/aggregate.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>

#include "dialect/condition.hpp"
#include "dialect/select.hpp"
#include "error.hpp"
#include "json/helpers.hpp"
#include "pipeline/build.hpp"

namespace quillmoor::dialect {

namespace {

using json::Value;
using RelationEntry = std::pair<const std::string, schema::RelationDef>;

// Relation sub-pipelines nest no deeper than this; the lookup builder stops
// at ten levels, so only a hand-written pipeline comes near it.
constexpr std::size_t kMaxJoinDepth = 32;

// One "$lookup" of a relation, with what its sub-pipeline asks of the joined
// items: their condition, order, per-parent paging, columns and nested
// relations.
struct Join {
    std::string_view as;  // the member the items go to
    std::string_view from;
    const schema::RelationDef* def = nullptr;
    const schema::Schema* target = nullptr;  // null: joined, but no columns known
    bool to_one = false;                     // an "$unwind" of `as` follows
    bool local_is_array = false;             // the parent holds the keys in an array
    std::vector<const Value*> conditions;
    const Value* sort = nullptr;
    std::int64_t skip = 0;
    std::optional<std::int64_t> limit;
    const Value* project = nullptr;
    std::vector<Join> children;
    std::string alias;  // "r0", "r1", ... in depth-first order

    bool paged() const noexcept { return skip >= 1 || limit.has_value(); }
};

// What the stages of the root pipeline amount to. The "$match" filters are
// rendered once the joins are known: their values are bound after those of
// the join clauses, which come first in the text.
struct Pipeline {
    std::vector<const Value*> matches;
    std::vector<const Value*> sorts;
    std::int64_t skip = 0;
    std::optional<std::int64_t> limit;
    const Value* project = nullptr;  // the last "$project"
    std::vector<Join> joins;
};

std::string_view string_member(const Value& obj, std::string_view key) {
    const Value* v = obj.get(key);
    return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::int64_t read_skip(const Value& v) {
    if (v.kind() == json::Kind::Int) return v.as_int();
    if (v.kind() == json::Kind::UInt && v.as_uint() <= kInt64Max) return static_cast<std::int64_t>(v.as_uint());
    return 0;
}

std::optional<std::int64_t> read_limit(const Value& v) {
    if (v.kind() == json::Kind::Int) return v.as_int();
    if (v.kind() == json::Kind::UInt && v.as_uint() <= kInt64Max) return static_cast<std::int64_t>(v.as_uint());
    return std::nullopt;
}

void report(Translation& out, std::string warning, json::Object entry) {
    out.warnings.push_back(std::move(warning));
    out.unsupported.emplace_back(std::move(entry));
}

void report_stage(Translation& out, std::string_view stage, std::string_view as = {}) {
    json::Object entry{{"code", "stage"}, {"reason", "该管道阶段暂未翻译为 SQL"}, {"stage", Value(stage)}};
    if (!as.empty()) entry.set("as", Value(as));
    report(out, format_message("管道阶段 {} 暂未翻译为 SQL，已忽略（_unsupported:stage）", {stage}), std::move(entry));
}

void report_sort(Translation& out, std::string_view key, std::string_view as = {}) {
    json::Object entry{{"code", "sort"}, {"key", Value(key)}, {"reason", "排序键不是列，也不是已 JOIN 的单值关系的列"}};
    if (!as.empty()) entry.set("as", Value(as));
    report(out, format_message("排序键 {} 无法翻译为 SQL，已忽略（_unsupported:sort）", {key}), std::move(entry));
}

bool is_join_test(const Value& filter) {
    const json::Object* members = filter.if_object();
    return members != nullptr && members->size() == 1 && members->contains("$expr");
}

// The relation item's own conditions in a sub-pipeline "$match": the lookup
// builder writes {<join test>} or {"$and": [<join test>, C]}. Returns false
// when the filter has another shape, which the join cannot reproduce.
bool child_conditions(const Value& match, std::vector<const Value*>& out) {
    if (is_join_test(match)) return true;
    const json::Object* members = match.if_object();
    const Value* all = members && members->size() == 1 ? members->find("$and") : nullptr;
    if (all == nullptr || !all->is_array()) return false;
    for (const Value& part : all->as_array())
        if (!is_join_test(part)) out.push_back(&part);
    return true;
}

// The relation a "$lookup" stands for: the one named by `as`, else the first
// (by name) whose target model is `from` or is stored in `from`.
const RelationEntry* match_relation(const schema::SchemaRegistry& registry, const schema::Schema& parent,
                                    std::string_view as, std::string_view from) {
    const auto stored_in_from = [&](const schema::RelationDef& rel) {
        const schema::Schema* target = registry.find(rel.model);
        return rel.model == from || (target && target->collection == from);
    };
    // A lookup of another collection under a relation's name is not that
    // relation: its join columns would name columns the table lacks.
    if (auto it = parent.relations.find(as); it != parent.relations.end())
        if (!registry.find(it->second.model) || stored_in_from(it->second)) return &*it;
    const RelationEntry* best = nullptr;
    for (const auto& entry : parent.relations) {
        if (best && best->first < entry.first) continue;
        if (stored_in_from(entry.second)) best = &entry;
    }
    return best;
}

// The "$unwind" path as a member name: "$author" or {"path": "$author"}.
std::string_view unwind_target(const Value& unwind, bool& keeps_empty) {
    const Value* path = unwind.is_object() ? unwind.get("path") : &unwind;
    const Value* keep = unwind.is_object() ? unwind.get("preserveNullAndEmptyArrays") : nullptr;
    keeps_empty = keep && keep->is_bool() && keep->as_bool();
    if (!path || !path->is_string() || !path->as_string().starts_with('$')) return {};
    return std::string_view(path->as_string()).substr(1);
}

// The key of a stage object: the first of the known operators it holds, or
// its first member.
std::string_view stage_operator(const json::Object& stage) {
    static constexpr std::string_view kKnown[] = {"$match", "$lookup", "$sort", "$skip",
                                                  "$limit", "$project", "$unwind", "$addFields"};
    for (std::string_view op : kKnown)
        if (stage.contains(op)) return op;
    return stage.size() ? std::string_view(stage.begin()->first) : std::string_view();
}

class Scanner {
public:
    Scanner(const schema::SchemaRegistry& registry, Translation& out) : registry_(registry), out_(out) {}

    Pipeline root(const schema::Schema& schema, const json::Array& stages) {
        Pipeline p;
        for (const Value& stage : stages) {
            const json::Object* obj = stage.if_object();
            if (!obj) continue;
            const std::string_view op = stage_operator(*obj);
            const Value& arg = *obj->find(op);
            if (op == "$match") p.matches.push_back(&arg);
            else if (op == "$lookup") add_lookup(schema, arg, p.joins, 0);
            else if (op == "$sort") p.sorts.push_back(&arg);
            else if (op == "$skip") p.skip = read_skip(arg);
            else if (op == "$limit") p.limit = read_limit(arg);
            else if (op == "$project") p.project = &arg;
            else if (op == "$unwind") unwind(arg, p.joins, {});
            else if (op == "$addFields") add_fields(arg);
            else report_stage(out_, op);
        }
        return p;
    }

private:
    void add_fields(const Value& fields) {
        const json::Object* members = fields.if_object();
        if (!members || members->size() == 0) return;
        json::Array names;
        std::string list;
        for (const auto& [name, value] : *members) {
            names.emplace_back(name);
            if (!list.empty()) list += ", ";
            list += name;
        }
        report(out_,
               format_message("$addFields 字段 {} 由表达式计算，SQL 未计算，需 Host 自行计算（_unsupported:addFields）",
                              {list}),
               json::Object{{"code", "addFields"}, {"fields", std::move(names)},
                            {"reason", "$addFields 表达式暂未翻译为 SQL"}});
    }

    // A to-one relation is a lookup followed by an "$unwind" of its member
    // that keeps documents without a match; any other unwind has no SQL form.
    void unwind(const Value& arg, std::vector<Join>& joins, std::string_view within) {
        bool keeps_empty = false;
        const std::string_view member = unwind_target(arg, keeps_empty);
        for (Join& join : joins) {
            if (join.as != member || member.empty() || !keeps_empty) continue;
            join.to_one = true;
            // "$unwind" repeats the parent once per matching item; the rows
            // restore to one parent with one item. They agree only while at
            // most one item can match: a join on the target's key.
            if (join.def != nullptr && (join.def->foreign_field != "_id" || join.local_is_array))
                out_.warnings.push_back(format_message(
                    "$lookup 关系 {} 为 to-one，按 {} 匹配到多条时 SQL 只取第一条，文档库则每条各返回一份父文档",
                    {member, join.def->foreign_field}));
            return;
        }
        report_stage(out_, "$unwind", within);
    }

    void add_lookup(const schema::Schema& parent, const Value& lookup, std::vector<Join>& joins,
                    std::size_t depth) {
        const std::string_view as = string_member(lookup, "as");
        const std::string_view from = string_member(lookup, "from");
        // A computed field's lookup is the input of a computed value, which SQL
        // does not derive; joining it would hand out the joined rows instead.
        const std::vector<std::string> computed = pipeline::compute_lookup_outputs(parent);
        if (std::find(computed.begin(), computed.end(), as) != computed.end()) {
            report(out_, format_message("$lookup {} 属于计算字段，SQL 不计算该值，未 JOIN（_unsupported:computeLookup）", {as}),
                   json::Object{{"as", Value(as)}, {"code", "computeLookup"},
                                {"reason", "计算字段的 $lookup 需由 Host 计算，SQL 未 JOIN"}});
            return;
        }
        const RelationEntry* rel = match_relation(registry_, parent, as, from);
        if (!rel) {
            out_.warnings.push_back(format_message("$lookup 关系 {} 无法匹配 schema，跳过 JOIN", {as}));
            return;
        }
        // A lookup that is not the relation's own (a computed field's, under
        // another name) must not join the relation a second time: its items
        // would multiply those already joined.
        if (rel->first != as) {
            for (const Join& other : joins) {
                if (other.def != &rel->second) continue;
                report(out_,
                       format_message("$lookup {} 与已 JOIN 的关系 {} 重复，未再次 JOIN（_unsupported:lookup）",
                                      {as, rel->first}),
                       json::Object{{"as", Value(as)}, {"code", "lookup"},
                                    {"reason", "与已 JOIN 的关系重复的 $lookup 暂未翻译为 SQL"}});
                return;
            }
        }
        if (depth >= kMaxJoinDepth) {
            report(out_, format_message("$lookup 关系 {} 嵌套过深，暂未下推（_unsupported:depth）", {as}),
                   json::Object{{"as", Value(as)}, {"code", "depth"}, {"reason", "关系嵌套超过 SQL 翻译的层数上限"}});
            return;
        }
        Join join;
        join.as = as;
        join.from = from;
        join.def = &rel->second;
        const schema::FieldDef* local = parent.field(rel->second.local_field);
        join.local_is_array = local && local->type == "array";
        join.target = find_by_collection(registry_, from);
        bool odd_condition = false;
        const Value* pipeline = lookup.get("pipeline");
        if (const json::Array* stages = pipeline ? pipeline->if_array() : nullptr) {
            for (const Value& stage : *stages) {
                const json::Object* obj = stage.if_object();
                if (!obj) continue;
                const std::string_view op = stage_operator(*obj);
                const Value& arg = *obj->find(op);
                if (op == "$match") odd_condition |= !child_conditions(arg, join.conditions);
                else if (op == "$sort") join.sort = &arg;
                else if (op == "$skip") join.skip = read_skip(arg);
                else if (op == "$limit") join.limit = read_limit(arg);
                else if (op == "$project") join.project = &arg;
                else if (op == "$lookup" && join.target) add_lookup(*join.target, arg, join.children, depth + 1);
                else if (op == "$unwind") unwind(arg, join.children, as);
                else if (op != "$lookup") report_stage(out_, op, as);
            }
        }
        // A filter of another shape cannot go into the join: say so, rather
        // than hand back unfiltered children as if they were the filtered ones.
        if (odd_condition) {
            report(out_,
                   format_message(
                       "$lookup 关系 {} 含子条件，JOIN 未按该条件过滤，需 Host 自行过滤（_unsupported:childCondition）",
                       {as}),
                   json::Object{{"as", Value(as)}, {"code", "childCondition"},
                                {"reason", "$lookup 子 pipeline 的条件暂未下推到 JOIN"}});
        }
        // Items numbered per parent need the parent in their partition,
        // which a membership in an array is not.
        if (join.local_is_array && join.paged()) {
            report(out_,
                   format_message("$lookup 关系 {} 按数组字段关联且含 limit/skip，暂未下推（_unsupported:childLimit）",
                                  {as}),
                   json::Object{{"as", Value(as)}, {"code", "childLimit"},
                                {"reason", "按数组成员关联的关系暂不支持每父分页"}});
            join.skip = 0;
            join.limit.reset();
        }
        joins.push_back(std::move(join));
    }

    const schema::SchemaRegistry& registry_;
    Translation& out_;
};

// Builds the one SELECT: the select list and row shape, the FROM clause with
// its joins, WHERE, ORDER BY and paging, binding values in text order.
class Builder {
public:
    Builder(const schema::Schema& root, Pipeline& p, Translation& out)
        : root_(root), p_(p), out_(out), backend_(out.backend), params_(out.backend) {}

    Statement build() {
        std::size_t next = 0;
        for (Join& join : p_.joins) number(join, next);

        // Root columns: "_id" always first, then the projected (or all)
        // stored fields; relations come back through their joins.
        select(t_, root_.key_column, "_id");
        shape_.push_back({"_id", {"_id"}, false, false, {}});
        for (std::string_view name : projection_columns(p_.project, root_)) {
            if (root_.relation(name) || !is_stored_field(root_, name)) continue;
            select(t_, column_of(root_, name), name);
            shape_.push_back({std::string(name), {std::string(name)}, false, false, {}});
        }
        for (const Join& join : p_.joins) select_join(join, shape_);

        std::vector<std::string> root_order = root_sort();
        const bool paged = p_.skip >= 1 || p_.limit.has_value();
        // Paging counts documents, not joined rows: with joins the page of
        // root rows is chosen first, in a derived table.
        const bool wrap = paged && !p_.joins.empty();

        std::string text = "SELECT " + list_ + " FROM ";
        if (wrap) {
            text += "(SELECT t.* FROM ";
            append_ident(text, backend_, root_.collection);
            text += " t";
            for (const Join& join : p_.joins)
                if (sort_joins_.contains(&join)) join_clause(text, join, t_, root_, false);
            where(text);
            order_by(text, root_order, true);
            paging(text);
            text += ") t";
        } else {
            append_ident(text, backend_, root_.collection);
            text += " t";
        }
        for (const Join& join : p_.joins) join_clause(text, join, t_, root_, true);
        if (!wrap) where(text);

        std::vector<std::string> order = std::move(root_order);
        if (!p_.joins.empty()) {
            order.push_back(column_ref(backend_, root_.key_column) + std::string(dialect().ascending));
            for (const Join& join : p_.joins) join_order(join, order);
        }
        order_by(text, order, false);
        if (!wrap) paging(text);

        Statement stmt;
        stmt.text = std::move(text);
        stmt.params = params_.take();
        stmt.row_shape = std::move(shape_);
        return stmt;
    }

private:
    const Dialect& dialect() const noexcept { return dialect_of(backend_); }

    void number(Join& join, std::size_t& next) {
        join.alias = "r" + std::to_string(next++);
        for (Join& child : join.children) number(child, next);
    }

    void select(std::string_view table, std::string_view column, std::string_view alias) {
        if (!list_.empty()) list_ += ", ";
        list_.append(table).append(".");
        append_ident(list_, backend_, column);
        if (alias != column) {
            list_ += " AS ";
            append_ident(list_, backend_, alias);
        }
    }

    // "{as}_{n}_{field}", unless that is longer than the back end keeps or
    // already taken: then a cut of it made unique by a counter.
    std::string column_alias(std::string_view as, std::string_view index, std::string_view field) {
        std::string alias = format_message("{}_{}_{}", {as, index, field});
        const std::size_t limit = dialect().max_alias;
        if ((limit == 0 || alias.size() <= limit) && aliases_.insert(alias).second) return alias;
        for (std::size_t n = aliases_.size();; ++n) {
            std::string suffix = "_" + std::to_string(n);
            std::string cut = alias;
            if (limit != 0 && cut.size() + suffix.size() > limit) {
                std::size_t keep = limit - suffix.size();
                // Never split a UTF-8 sequence.
                while (keep > 0 && (static_cast<unsigned char>(cut[keep]) & 0xC0) == 0x80) --keep;
                cut.resize(keep);
            }
            cut += suffix;
            if (aliases_.insert(cut).second) return cut;
        }
    }

    // The item columns of a join ("_id" first, then the projected or all
    // stored fields) and its nested relations, as one relation column of the
    // parent's shape.
    void select_join(const Join& join, RowShape& parent) {
        if (!join.target) return;
        const schema::Schema& target = *join.target;
        const std::string index = join.alias.substr(1);
        ShapeColumn column;
        column.alias = column_alias(join.as, index, "_id");
        column.path = {std::string(join.as)};
        column.is_array = !join.to_one;
        column.is_relation = true;
        select(join.alias, target.key_column, column.alias);
        column.sub_shape.push_back({column.alias, {"_id"}, false, false, {}});
        const std::vector<std::string_view> names =
            join.project ? projection_columns(join.project, target) : scalar_field_names(target);
        for (std::string_view name : names) {
            if (name == "_id" || target.relation(name) || !is_stored_field(target, name)) continue;
            std::string alias = column_alias(join.as, index, name);
            select(join.alias, column_of(target, name), alias);
            column.sub_shape.push_back({std::move(alias), {std::string(name)}, false, false, {}});
        }
        for (const Join& child : join.children) select_join(child, column.sub_shape);
        parent.push_back(std::move(column));
    }

    // The ORDER BY items of a sort object over one table. A key through a
    // to-one relation joined at this level sorts by that relation's column.
    std::vector<std::string> sort_items(const Value* sort, std::string_view table, const schema::Schema& schema,
                                        const std::vector<Join>* joins, std::string_view as) {
        std::vector<std::string> items;
        const json::Object* keys = sort ? sort->if_object() : nullptr;
        if (!keys) return items;
        // The first key given sorts first.
        for (const json::Object::Member* member : json::members_in_given_order(*keys)) {
            const auto& [key, direction] = *member;
            std::string item;
            if (const std::size_t dot = key.find('.'); dot == std::string::npos) {
                // An operator or a relation (a joined document) is no column.
                if (!key.starts_with('$') && !schema.relation(key) && has_column(schema, key))
                    item = column_ref(backend_, column_of(schema, key), table);
            } else if (joins) {
                const std::string_view head = std::string_view(key).substr(0, dot);
                const std::string_view rest = std::string_view(key).substr(dot + 1);
                for (const Join& join : *joins) {
                    if (join.as != head || !join.to_one || !join.target || !is_stored_field(*join.target, rest))
                        continue;
                    item = column_ref(backend_, column_of(*join.target, rest), join.alias);
                    sort_joins_.insert(&join);
                    break;
                }
            }
            if (item.empty()) {
                report_sort(out_, key, as);
                continue;
            }
            item += direction.kind() == json::Kind::Int ? dialect().descending : dialect().ascending;
            items.push_back(std::move(item));
        }
        return items;
    }

    std::vector<std::string> root_sort() {
        std::vector<std::string> items;
        for (const Value* sort : p_.sorts)
            for (std::string& item : sort_items(sort, t_, root_, &p_.joins, {})) items.push_back(std::move(item));
        return items;
    }

    // Items follow their relation's sort (or their key) under each parent
    // row, so that each relation's first-seen order is its own order.
    void join_order(const Join& join, std::vector<std::string>& order) {
        if (!join.target) return;
        if (join.paged()) {
            order.push_back(column_ref(backend_, "__rn", join.alias) + std::string(dialect().ascending));
        } else {
            // The items may sort through their own to-one relations, which
            // are joined in the same statement.
            for (std::string& item : sort_items(join.sort, join.alias, *join.target, &join.children, join.as))
                order.push_back(std::move(item));
            order.push_back(column_ref(backend_, join.target->key_column, join.alias) +
                            std::string(dialect().ascending));
        }
        for (const Join& child : join.children) join_order(child, order);
    }

    // A condition rendered only in part matches more rows than asked for.
    // A malformed filter reads nothing at all, and is reported as such.
    void report_lossy(std::string_view as, std::size_t malformed) {
        if (params_.take_lossy() && params_.malformed() == malformed) report_partial_condition(out_, as);
    }

    void conditions(std::string& text, const Join& join, std::string_view alias, std::string_view joiner) {
        params_.take_lossy();
        const std::size_t malformed = params_.malformed();
        for (const Value* condition : join.conditions) {
            std::string on = render_filter(*condition, *join.target, params_, alias);
            if (on.empty()) continue;
            text.append(joiner).append(on);
            joiner = " AND ";
        }
        report_lossy(join.as, malformed);
    }

    // " LEFT JOIN <table> rN ON rN.<foreign> = <parent>.<local> [AND ...]".
    // A relation with its own paging joins a derived table that numbers each
    // parent's items in their order, and keeps the numbers of the page.
    void join_clause(std::string& text, const Join& join, std::string_view parent_alias,
                     const schema::Schema& parent, bool with_children) {
        const std::string_view foreign =
            join.target ? column_of(*join.target, join.def->foreign_field) : std::string_view(join.def->foreign_field);
        const bool paged = join.paged() && join.target;
        text += " LEFT JOIN ";
        if (paged) {
            const std::string& a = join.alias;
            text += "(SELECT " + a + ".*, ROW_NUMBER() OVER (PARTITION BY " + column_ref(backend_, foreign, a) +
                    " ORDER BY ";
            std::vector<std::string> order = sort_items(join.sort, a, *join.target, nullptr, join.as);
            order.push_back(column_ref(backend_, join.target->key_column, a) + std::string(dialect().ascending));
            for (std::size_t i = 0; i < order.size(); ++i) text.append(i ? ", " : "").append(order[i]);
            text += ") AS ";
            append_ident(text, backend_, "__rn");
            text += " FROM ";
            append_ident(text, backend_, join.from);
            text += " " + a;
            conditions(text, join, a, " WHERE ");
            text += ")";
        } else {
            append_ident(text, backend_, join.from);
        }
        text.append(" ").append(join.alias).append(" ON ");
        const std::string item = column_ref(backend_, foreign, join.alias);
        const std::string local = column_ref(backend_, column_of(parent, join.def->local_field), parent_alias);
        if (join.local_is_array) {
            // The parent keeps the keys of its items in a JSON array.
            text += format_message(dialect().json_member, {local, item});
        } else {
            text += item + " = " + local;
        }
        if (paged) {
            const std::string rn = column_ref(backend_, "__rn", join.alias);
            const std::int64_t skip = join.skip > 0 ? join.skip : 0;
            if (skip > 0) {
                text += " AND " + rn + " > ";
                params_.bind(text, Value(static_cast<long long>(skip)));
            }
            if (join.limit) {
                const std::int64_t limit = *join.limit;
                const std::int64_t last =
                    limit > std::numeric_limits<std::int64_t>::max() - skip ? std::numeric_limits<std::int64_t>::max()
                                                                           : skip + limit;
                text += " AND " + rn + " <= ";
                params_.bind(text, Value(static_cast<long long>(last)));
            }
        } else if (join.target) {
            conditions(text, join, join.alias, " AND ");
        }
        if (!with_children || !join.target) return;
        for (const Join& child : join.children) join_clause(text, child, join.alias, *join.target, true);
    }

    void where(std::string& text) {
        std::vector<std::string> parts;
        params_.take_lossy();
        const std::size_t malformed = params_.malformed();
        for (const Value* match : p_.matches) {
            std::string condition = render_filter(*match, root_, params_);
            if (!condition.empty()) parts.push_back(std::move(condition));
        }
        report_lossy({}, malformed);
        for (std::size_t i = 0; i < parts.size(); ++i) text.append(i ? " AND " : " WHERE ").append(parts[i]);
    }

    void order_by(std::string& text, const std::vector<std::string>& order, bool with_key) {
        std::vector<std::string> items = order;
        if (with_key) items.push_back(column_ref(backend_, root_.key_column) + std::string(dialect().ascending));
        for (std::size_t i = 0; i < items.size(); ++i) text.append(i ? ", " : " ORDER BY ").append(items[i]);
    }

    void paging(std::string& text) {
        const bool skips = p_.skip >= 1;
        if (p_.limit) {
            text += " LIMIT ";
            params_.bind(text, Value(static_cast<long long>(*p_.limit)));
            if (skips) {
                text += " OFFSET ";
                params_.bind(text, Value(static_cast<long long>(p_.skip)));
            }
        } else if (skips) {
            text += dialect().offset_only;
            params_.bind(text, Value(static_cast<long long>(p_.skip)));
        }
    }

    static constexpr std::string_view t_ = "t";
    const schema::Schema& root_;
    Pipeline& p_;
    Translation& out_;
    Backend backend_;
    Params params_;
    std::string list_;
    RowShape shape_;
    std::unordered_set<std::string> aliases_;
    std::unordered_set<const Join*> sort_joins_;
};

}  // namespace

void translate_aggregate(const schema::SchemaRegistry& registry, const schema::Schema& root,
                         const Value& cmd, Translation& out) {
    static const json::Array kNoStages;
    const Value* pipeline = cmd.get("pipeline");
    const json::Array& stages = pipeline && pipeline->is_array() ? pipeline->as_array() : kNoStages;
    Pipeline p = Scanner(registry, out).root(root, stages);
    out.stmts.push_back(Builder(root, p, out).build());
}

}  // namespace quillmoor::dialect
