#include "dialect/aggregate.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "dialect/condition.hpp"
#include "dialect/select.hpp"
#include "error.hpp"
#include "json/helpers.hpp"
#include "pipeline/build.hpp"

namespace quillmoor::dialect {

namespace {

using json::Value;

struct Join {
    std::string_view relation;  // the root schema's relation name
    std::string_view as;
    std::string_view from;
    const schema::RelationDef* def;
    std::vector<const Value*> conditions;  // the relation item's own, for the ON clause
    bool creator = false;  // the item fetches "createdBy" to decide visibility on
};

// What the stages of one pipeline amount to. The "$match" filters are
// rendered once the joins are known: their values are bound after those of
// the ON clauses, which come first in the text.
struct Pipeline {
    std::vector<const Value*> matches;
    std::vector<std::string> order;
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

void add_order(const Value& sort, const schema::Schema& root, Backend backend, Pipeline& p) {
    const json::Object* keys = sort.if_object();
    if (!keys) return;
    // The first key given sorts first.
    for (const json::Object::Member* member : json::members_in_given_order(*keys)) {
        const auto& [key, direction] = *member;
        if (!has_column(root, key)) continue;
        std::string item = column_ref(backend, key);
        item += direction.kind() == json::Kind::Int ? " DESC" : " ASC";
        p.order.push_back(std::move(item));
    }
}

bool has_child_paging(const Value& lookup) {
    const json::Array* stages = lookup.get("pipeline") ? lookup.get("pipeline")->if_array() : nullptr;
    if (!stages) return false;
    for (const Value& stage : *stages)
        if (stage.get("$limit") || stage.get("$skip")) return true;
    return false;
}

bool is_join_test(const Value& filter) {
    const json::Object* members = filter.if_object();
    return members != nullptr && members->size() == 1 && members->contains("$expr");
}

// The relation item's own conditions in a sub-pipeline: the lookup builder
// writes {"$match": <join test>} or {"$match": {"$and": [<join test>, C]}}.
// Returns false when a "$match" has another shape, which the join cannot
// reproduce.
bool child_conditions(const Value& lookup, std::vector<const Value*>& out) {
    const json::Array* stages = lookup.get("pipeline") ? lookup.get("pipeline")->if_array() : nullptr;
    if (!stages) return true;
    for (const Value& stage : *stages) {
        const Value* match = stage.get("$match");
        if (match == nullptr || is_join_test(*match)) continue;
        const json::Object* members = match->if_object();
        const Value* all = members && members->size() == 1 ? members->find("$and") : nullptr;
        if (all == nullptr || !all->is_array()) return false;
        for (const Value& part : all->as_array())
            if (!is_join_test(part)) out.push_back(&part);
    }
    return true;
}

// Whether the sub-pipeline's $project asks for "createdBy", which the
// planner adds when a selected member is visible only to the creator.
bool projects_creator(const Value& lookup) {
    const json::Array* stages = lookup.get("pipeline") ? lookup.get("pipeline")->if_array() : nullptr;
    if (!stages) return false;
    for (const Value& stage : *stages)
        if (const Value* project = stage.get("$project"); project && project->get("createdBy"))
            return true;
    return false;
}

// The root relation a "$lookup" stands for: the one named by `as`, else the
// first (by name) whose target model is `from` or is stored in `from`.
const std::pair<const std::string, schema::RelationDef>* match_relation(
    const schema::SchemaRegistry& registry, const schema::Schema& root, std::string_view as,
    std::string_view from) {
    if (auto it = root.relations.find(std::string(as)); it != root.relations.end()) return &*it;
    const std::pair<const std::string, schema::RelationDef>* best = nullptr;
    for (const auto& entry : root.relations) {
        if (best && best->first < entry.first) continue;
        const schema::RelationDef& rel = entry.second;
        const schema::Schema* target = registry.find(rel.model);
        if (rel.model == from || (target && target->collection == from)) best = &entry;
    }
    return best;
}

void add_lookup(const schema::SchemaRegistry& registry, const schema::Schema& root,
                const Value& lookup, Pipeline& p, Translation& out) {
    const std::string_view as = string_member(lookup, "as");
    const std::string_view from = string_member(lookup, "from");
    if (has_child_paging(lookup)) {
        out.warnings.push_back(format_message(
            "$lookup 关系 {} 含子 limit/skip（每父 top-N），需窗口函数或 LATERAL，暂未下推（_unsupported:childLimit）",
            {as}));
        out.unsupported.push_back(json::Object{
            {"as", Value(as)},
            {"code", "childLimit"},
            {"reason", "$lookup 子 pipeline 的 $limit/$skip 需窗口函数或 LATERAL，暂未下推"}});
        return;
    }
    // A computed field's lookup is the input of a computed value, which SQL
    // does not derive; joining it would hand out the joined rows instead.
    const std::vector<std::string> computed = pipeline::compute_lookup_outputs(root);
    if (std::find(computed.begin(), computed.end(), as) != computed.end()) {
        out.warnings.push_back(format_message(
            "$lookup {} 属于计算字段，SQL 不计算该值，未 JOIN（_unsupported:computeLookup）", {as}));
        out.unsupported.push_back(json::Object{
            {"as", Value(as)},
            {"code", "computeLookup"},
            {"reason", "计算字段的 $lookup 需由 Host 计算，SQL 未 JOIN"}});
        return;
    }
    const auto* rel = match_relation(registry, root, as, from);
    if (!rel) {
        out.warnings.push_back(format_message("$lookup 关系 {} 无法匹配 schema，跳过 JOIN", {as}));
        return;
    }
    Join& join = p.joins.emplace_back(Join{rel->first, as, from, &rel->second, {}});
    join.creator = projects_creator(lookup);
    // The relation item's condition goes into the ON clause. A filter of
    // another shape cannot: say so, rather than hand back unfiltered
    // children as if they were the filtered ones.
    if (!child_conditions(lookup, join.conditions)) {
        out.warnings.push_back(format_message(
            "$lookup 关系 {} 含子条件，JOIN 未按该条件过滤，需 Host 自行过滤（_unsupported:childCondition）", {as}));
        out.unsupported.push_back(json::Object{
            {"as", Value(as)},
            {"code", "childCondition"},
            {"reason", "$lookup 子 pipeline 的条件暂未下推到 JOIN"}});
    }
}

Pipeline scan(const schema::SchemaRegistry& registry, const schema::Schema& root,
              const json::Array& stages, Backend backend, Translation& out) {
    Pipeline p;
    for (const Value& stage : stages) {
        if (!stage.is_object()) continue;
        if (const Value* match = stage.get("$match")) {
            p.matches.push_back(match);
        } else if (const Value* lookup = stage.get("$lookup")) {
            add_lookup(registry, root, *lookup, p, out);
        } else if (const Value* sort = stage.get("$sort")) {
            add_order(*sort, root, backend, p);
        } else if (const Value* skip = stage.get("$skip")) {
            p.skip = read_skip(*skip);
        } else if (const Value* limit = stage.get("$limit")) {
            p.limit = read_limit(*limit);
        } else if (const Value* project = stage.get("$project")) {
            p.project = project;
        }
    }
    return p;
}

void append_select_item(std::string& list, Backend backend, std::string_view table,
                        std::string_view column) {
    if (!list.empty()) list += ", ";
    list.append(table).append(".");
    append_ident(list, backend, column);
}

}  // namespace

void translate_aggregate(const schema::SchemaRegistry& registry, const schema::Schema& root,
                         const Value& cmd, Translation& out) {
    const Backend backend = out.backend;
    static const json::Array kNoStages;
    const Value* pipeline = cmd.get("pipeline");
    const json::Array& stages = pipeline && pipeline->is_array() ? pipeline->as_array() : kNoStages;

    const Pipeline p = scan(registry, root, stages, backend, out);
    Params params(backend);

    // Root columns: "_id" always first, then the projected (or all) fields
    // that are neither relations nor nested.
    std::string list;
    RowShape shape;
    append_select_item(list, backend, "t", "_id");
    shape.push_back({"_id", {"_id"}, false});
    for (std::string_view name : projection_columns(p.project, root)) {
        if (root.relation(name) || !has_column(root, name)) continue;
        append_select_item(list, backend, "t", name);
        shape.push_back({std::string(name), {std::string(name)}, false});
    }

    std::string from;
    append_ident(from, backend, root.collection);
    from += " t";
    for (std::size_t i = 0; i < p.joins.size(); ++i) {
        const Join& join = p.joins[i];
        const std::string alias = "r" + std::to_string(i);
        from += " LEFT JOIN ";
        append_ident(from, backend, join.from);
        from.append(" ").append(alias).append(" ON ").append(alias).append(".");
        append_ident(from, backend, join.def->foreign_field);
        from += " = ";
        from += column_ref(backend, join.def->local_field);

        const schema::Schema* target = find_by_collection(registry, join.from);
        if (!target) continue;
        for (const Value* condition : join.conditions) {
            std::string on = render_filter(*condition, *target, params, alias);
            if (!on.empty()) from.append(" AND ").append(on);
        }
        std::vector<std::string_view> columns = scalar_field_names(*target);
        if (join.creator && target->field("createdBy") == nullptr) columns.emplace_back("createdBy");
        for (std::string_view field : columns) {
            std::string column_alias = format_message("{}_{}_{}", {join.as, std::to_string(i), field});
            append_select_item(list, backend, alias, field);
            list += " AS ";
            append_ident(list, backend, column_alias);
            shape.push_back({std::move(column_alias), {std::string(join.relation), std::string(field)}, true});
        }
    }

    std::vector<std::string> conditions;
    for (const Value* match : p.matches) {
        std::string condition = render_filter(*match, root, params);
        if (!condition.empty()) conditions.push_back(std::move(condition));
    }

    Statement stmt;
    stmt.text = "SELECT " + list + " FROM " + from;
    for (std::size_t i = 0; i < conditions.size(); ++i)
        stmt.text.append(i ? " AND " : " WHERE ").append(conditions[i]);
    for (std::size_t i = 0; i < p.order.size(); ++i)
        stmt.text.append(i ? ", " : " ORDER BY ").append(p.order[i]);

    const bool skips = p.skip >= 1;
    if (p.limit) {
        stmt.text += " LIMIT ";
        params.bind(stmt.text, Value(static_cast<long long>(*p.limit)));
        if (skips) {
            stmt.text += " OFFSET ";
            params.bind(stmt.text, Value(static_cast<long long>(p.skip)));
        }
    } else if (skips) {
        stmt.text += params.dialect().offset_only;
        params.bind(stmt.text, Value(static_cast<long long>(p.skip)));
    }

    stmt.params = params.take();
    stmt.row_shape = std::move(shape);
    out.stmts.push_back(std::move(stmt));
}

}  // namespace quillmoor::dialect
