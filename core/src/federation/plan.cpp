#include "federation/plan.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "command/query.hpp"
#include "computes/inject.hpp"
#include "error.hpp"
#include "federation/datasource.hpp"
#include "pipeline/access.hpp"
#include "pipeline/build.hpp"
#include "pipeline/util.hpp"

namespace quillmoor::federation {

namespace {

using json::Array;
using json::Object;
using json::Value;

// A relation item fetched from its own source.
struct Unit {
    std::string key;
    std::string_view source;
    const schema::Schema* schema;
    gql::QueryNode node;
    std::size_t depth;  // relations between the root and the item's parent
    // Members its rows must carry for the merge: the foreign field they are
    // matched on, and the local fields of the units attached to them.
    std::vector<std::string> join_keys;
};

// How the rows of a unit attach to the documents above it. The views point
// into the registered schemas, which outlive the call.
struct Edge {
    std::string_view parent;
    std::string rel;
    std::string_view local;
    std::string_view foreign;
    std::string_view cardinality;
    std::vector<std::string> path;
    std::size_t unit;  // index into the split's units
};

Value degraded_entry(std::string_view code, std::string message) {
    Object entry;
    entry.reserve(2);
    entry.set("code", std::string(code));
    entry.set("message", std::move(message));
    return entry;
}

// Whether the node's documents are fetched whole, so that every join key
// comes with them. A fetch unit selects through the root projection; a
// relation looked up inside a unit projects whenever it names any field.
bool selects_whole_documents(const gql::QueryNode& node, const schema::Schema& schema,
                             bool unit_root) {
    if (!unit_root) return node.fields.empty();
    return !pipeline::build_projection(node, schema, nullptr).has_value();
}

// Selects join keys on a node so that the merge finds them in the rows. A
// node that fetches whole documents keeps doing so rather than narrowing to
// the keys alone. Keys of a fetch unit are also recorded in `unit_keys`. A
// node may have thousands of cross-source relations, so what is selected
// and recorded is kept in sets, and whether the node fetches whole
// documents is decided once: adding a key to a projection leaves one.
class JoinKeys {
public:
    JoinKeys(gql::QueryNode& node, const schema::Schema& schema,
             std::vector<std::string>* unit_keys)
        : node_(node), schema_(schema), unit_keys_(unit_keys) {}

    void add(const std::string& key) {
        if (key.empty() || key == "_id") return;
        if (unit_keys_ != nullptr && recorded_.insert(key).second) unit_keys_->push_back(key);
        if (!whole_) {
            selected_.insert(node_.fields.begin(), node_.fields.end());
            whole_ = selects_whole_documents(node_, schema_, unit_keys_ != nullptr);
        }
        if (*whole_ || !selected_.insert(key).second) return;
        node_.fields.push_back(key);
    }

private:
    gql::QueryNode& node_;
    const schema::Schema& schema_;
    std::vector<std::string>* unit_keys_;
    std::unordered_set<std::string> recorded_;
    std::unordered_set<std::string> selected_;
    std::optional<bool> whole_;
};

// Sets members on an object: one in place, more merged with its members and
// sorted once rather than each inserted into the sorted members in turn. Of
// members with one key the later wins.
void set_members(Object& object, std::vector<Object::Member> added) {
    if (added.size() == 1) {
        object.set(std::move(added.front().first), std::move(added.front().second));
    } else if (!added.empty()) {
        std::vector<Object::Member> members;
        members.reserve(object.size() + added.size());
        for (Object::Member& member : object) members.push_back(std::move(member));
        for (Object::Member& member : added) members.push_back(std::move(member));
        object = Object::from_unsorted(std::move(members));
    }
}

// Walks a query tree and moves every relation item whose target lives in
// another source than its parent out into a unit of its own.
class Splitter {
public:
    Splitter(const schema::SchemaRegistry& registry, const Value& params)
        : registry_(registry), params_(params) {}

    // `node_keys` selects the node's join keys (and lists them when `node`
    // is the root of a fetch unit).
    void split(gql::QueryNode& node, const schema::Schema& schema, std::string_view source,
               JoinKeys& node_keys) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < node.relations.size(); ++i) {
            if (split_item(node.relations[i], schema, source, node_keys)) continue;
            if (kept != i) node.relations[kept] = std::move(node.relations[i]);
            ++kept;
        }
        node.relations.erase(node.relations.begin() + static_cast<std::ptrdiff_t>(kept),
                             node.relations.end());
    }

    std::vector<Unit> units;
    std::vector<Edge> edges;
    Array degraded;

private:
    // Returns true when the item crossed sources and was moved into a unit.
    bool split_item(gql::QueryNode& item, const schema::Schema& schema, std::string_view source,
                    JoinKeys& node_keys) {
        // An unknown relation is left for the unit planner to report.
        const schema::RelationDef* def = schema.relation(item.name);
        if (def == nullptr) return false;
        const schema::Schema& target = registry_.get(def->model);
        const std::string_view target_source = source_of(target);
        const bool crosses = target_source != source;

        // A crossing item is planned as a query root, whose embedded-object
        // selections become dotted fields; doing that now lets the join keys
        // below see the selection the unit will have.
        std::vector<std::string> item_keys;
        if (crosses) pipeline::flatten_object_fields(item, target);
        JoinKeys item_join(item, target, crosses ? &item_keys : nullptr);
        // Deeper units are created before the one that contains them.
        path_.push_back(item.name);
        split(item, target, target_source, item_join);
        path_.pop_back();
        if (!crosses) return false;

        if (def->type != "one" && def->type != "many")
            fail("跨源关系 {}.{} 的 cardinality 非法（须为 one/many，实际 {}）",
                 {schema.name, item.name, def->type});
        node_keys.add(def->local_field);
        item_join.add(def->foreign_field);
        // The unit is fetched for all parents at once: its own sort and page
        // apply to the whole fetch, not per parent.
        for (std::string_view argument : {"sort", "skip", "limit"}) {
            if (pipeline::present(pipeline::resolve_argument(item, argument, &params_)))
                degraded.push_back(degraded_entry(
                    "crossSourceChildPaging",
                    format_message("跨源关系 {}.{} 的 ${} 无法按父下推",
                                   {schema.name, item.name, argument})));
        }
        // The merge matches each parent key, or each element of an array of
        // keys, against the rows' foreign member as a whole.
        if (const schema::FieldDef* field = target.field(def->foreign_field);
            field != nullptr && field->type == "array")
            degraded.push_back(degraded_entry(
                "crossSourceArrayKey",
                format_message("跨源关系 {}.{} 的 {} 为数组，内存 join 无法按其元素匹配",
                               {schema.name, item.name, def->foreign_field})));
        if (const schema::FieldDef* field = schema.field(def->local_field);
            def->type == "one" && field != nullptr && field->type == "array")
            degraded.push_back(degraded_entry(
                "crossSourceArrayKey",
                format_message("跨源关系 {}.{} 为 one，{} 为数组时只取第一条匹配",
                               {schema.name, item.name, def->local_field})));
        edges.push_back(Edge{schema.name, item.name, def->local_field, def->foreign_field,
                             def->type, path_, units.size()});
        units.push_back(Unit{std::to_string(units.size() + 1), target_source, &target,
                             std::move(item), path_.size(), std::move(item_keys)});
        return true;
    }

    const schema::SchemaRegistry& registry_;
    const Value& params_;
    std::vector<std::string> path_;  // relation names from the root to the node
};

// A sort on the root that names one of its cross-source relations stays in
// the root unit, where the relation's data is not there to sort by.
void report_cross_source_sort(const gql::QueryNode& root, const Value& params,
                              const std::vector<Edge>& edges, Array& degraded) {
    const Value* sort = pipeline::resolve_argument(root, "sort", &params);
    const Object* keys = sort != nullptr ? sort->if_object() : nullptr;
    if (keys == nullptr) return;
    std::unordered_set<std::string_view> crossing;  // the root's cross-source relations
    for (const Edge& edge : edges)
        if (edge.path.empty()) crossing.insert(edge.rel);
    for (const auto& [key, direction] : *keys) {
        const std::string_view head = std::string_view(key).substr(0, key.find('.'));
        if (crossing.contains(head))
            degraded.push_back(
                degraded_entry("crossSourceSort", format_message("跨源排序无法下推: {}", {key})));
    }
}

// The projection a planned unit fetches with, or null when it fetches whole
// documents. It is the "find" command's projection, or the closing $project
// stage of the (last) aggregate command; phase one of a two-phase plan only
// selects ids and is left alone.
Object* projection_of(Value& plan) {
    Object& members = plan.as_object();
    const std::string& mode = members.find("mode")->as_string();
    Array& commands = members.find("commands")->as_array();
    if (commands.empty() || mode == command::mode_name(command::QueryMode::CustomPipeline))
        return nullptr;
    Object& last = commands.back().as_object();
    if (mode == command::mode_name(command::QueryMode::Find))
        return last.find("projection")->if_object();
    Array& stages = last.find("pipeline")->as_array();
    if (stages.empty()) return nullptr;
    Value* project = stages.back().as_object().find("$project");
    return project != nullptr ? project->if_object() : nullptr;
}

// The projection leaves out names the schema does not declare, and fields
// the caller may not read; a join key must be fetched all the same, or no
// row would ever match. What the caller may not see is removed again when
// the merged documents are post-processed.
void keep_join_keys(Value& plan, const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    Object* projection = projection_of(plan);
    if (projection == nullptr) return;
    std::vector<Object::Member> added;
    for (const std::string& key : keys)
        if (!projection->contains(key)) added.emplace_back(key, 1);
    set_members(*projection, std::move(added));
}

Value unit_entry(std::string key, std::string_view source, const std::string& model, Value plan) {
    Object& members = plan.as_object();
    Object out;
    out.reserve(6);
    out.set("commands", std::move(*members.find("commands")));
    out.set("key", std::move(key));
    out.set("mode", std::move(*members.find("mode")));
    out.set("model", model);
    out.set("sort", std::move(*members.find("sort")));
    out.set("source", std::string(source));
    return out;
}

Value edge_entry(const Edge& edge, const std::vector<Unit>& units) {
    Array path;
    path.reserve(edge.path.size());
    for (const std::string& name : edge.path) path.emplace_back(name);
    Object out;
    out.reserve(7);
    out.set("cardinality", edge.cardinality);
    out.set("foreign", edge.foreign);
    out.set("key", units[edge.unit].key);
    out.set("local", edge.local);
    out.set("parent", edge.parent);
    out.set("path", std::move(path));
    out.set("rel", edge.rel);
    return out;
}

}  // namespace

Value plan_federated(gql::QueryNode& root, const schema::Schema& schema, Value& params,
                     const schema::SchemaRegistry& registry,
                     const permission::RequestContext* ctx) {
    if (!params.is_object()) params = Object{};
    // Read access and the owner condition, exactly as for a single-source
    // query; without a condition argument the owner condition comes back as
    // a leading filter for the root unit.
    const std::optional<Value> owner = command::authorize_query(root, schema, params, ctx);
    const bool custom = command::is_custom_query(root, params);
    computes::InjectInfo inject;
    if (!custom) {
        inject = computes::inject_relation_deps(root, schema);
        pipeline::flatten_object_fields(root, schema);
    }

    // The merged documents are post-processed against the query as written:
    // the join keys selected below for the merge are not part of it and go
    // again, while the cross-source relations stay where they were selected.
    const gql::QueryNode written = root;

    const std::string_view root_source = source_of(schema);
    Splitter splitter(registry, params);
    std::vector<std::string> root_keys;
    JoinKeys root_join(root, schema, &root_keys);
    splitter.split(root, schema, root_source, root_join);
    if (custom && !splitter.edges.empty()) fail("联邦查询不支持用户 $pipeline（无法跨源下推）");
    std::vector<Unit>& units = splitter.units;
    std::vector<Edge>& edges = splitter.edges;
    report_cross_source_sort(root, params, edges, splitter.degraded);

    // Merge order: parents before the units attached to them.
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        return a.path.size() < b.path.size();
    });
    std::vector<std::size_t> order(units.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return units[a].depth < units[b].depth;
    });

    Value root_plan = command::plan_prepared_query(
        command::PreparedQuery{root, schema, params, ctx, inject, owner ? &*owner : nullptr},
        registry);
    keep_join_keys(root_plan, root_keys);
    Value postprocess = std::move(*root_plan.as_object().find("postprocess"));

    Array sources;
    sources.reserve(1 + units.size());
    sources.push_back(unit_entry("0", root_source, schema.name, std::move(root_plan)));
    const computes::InjectInfo no_injection;
    for (std::size_t index : order) {
        Unit& unit = units[index];
        unit.node.name = unit.schema->name;  // a unit is planned as a query on its model
        // The caller reads the unit's model as a query on it would: refused
        // when they may not, confined to their own documents by a leading
        // filter (the unit's condition parameter may be shared with others).
        pipeline::require_query_access(*unit.schema, ctx);
        const std::optional<Value> unit_owner = pipeline::owner_filter(*unit.schema, ctx);
        Value plan = command::plan_prepared_query(
            command::PreparedQuery{unit.node, *unit.schema, params, ctx, no_injection,
                                   unit_owner ? &*unit_owner : nullptr},
            registry);
        keep_join_keys(plan, unit.join_keys);
        sources.push_back(unit_entry(unit.key, unit.source, unit.schema->name, std::move(plan)));
    }

    if (Object* record = postprocess.if_object()) record->set("ast", gql::query_to_json(written));

    Array edge_list;
    edge_list.reserve(edges.size());
    for (const Edge& edge : edges) edge_list.push_back(edge_entry(edge, units));
    Object join;
    join.reserve(2);
    join.set("edges", std::move(edge_list));
    join.set("type", "hash");

    Object plan;
    plan.reserve(7);
    plan.set("degraded", std::move(splitter.degraded));
    plan.set("join", std::move(join));
    plan.set("kind", "federated");
    plan.set("postprocess", std::move(postprocess));
    plan.set("root", schema.name);
    plan.set("sources", std::move(sources));
    plan.set("v", 1);
    return plan;
}

}  // namespace quillmoor::federation
