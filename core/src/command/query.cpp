/*
 * Turns a parsed query into a read plan: the collection, a list of commands, a mode name,
 * post-processing data and the sort to restore. plan_query makes params an object, then
 * authorize_query checks access and either folds the owner restriction into the condition
 * parameter or, for a caller's own pipeline, returns it as a leading filter. plan_prepared_query
 * then builds the stages, choose_query_mode picks one of four modes, and a per-mode function
 * splits the stages into commands. Those functions consume the stage array and projection by
 * moving out of them, so each is used once.
 */
#include "command/query.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>
#include <utility>

#include "command/page.hpp"
#include "error.hpp"
#include "pipeline/access.hpp"
#include "pipeline/build.hpp"
#include "pipeline/util.hpp"

namespace quillmoor::command {

namespace {

using json::Array;
using json::Object;
using json::Value;

// first_with returns this when no stage has the operator.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool has_key(const Value& stage, std::string_view op) {
    const Object* members = stage.if_object();
    return members != nullptr && members->contains(op);
}

bool is_paging(const Value& stage) {
    return has_key(stage, "$sort") || has_key(stage, "$skip") || has_key(stage, "$limit");
}

// Only the top-level keys of each stage are checked, and the first match wins.
std::size_t first_with(const Array& stages, std::string_view op) {
    for (std::size_t i = 0; i < stages.size(); ++i)
        if (has_key(stages[i], op)) return i;
    return kNone;
}

Value read_command(std::string_view kind, const std::string& collection) {
    Object out;
    // Room for four members leaves space for the "filter", "projection" or "pipeline" the caller
    // adds.
    out.reserve(4);
    out.set("collection", collection);
    out.set("kind", std::string(kind));
    return out;
}

Value aggregate_command(const std::string& collection, Array pipeline) {
    Value out = read_command("aggregate", collection);
    out.as_object().set("pipeline", std::move(pipeline));
    return out;
}

Value project_stage(Object projection) {
    return pipeline::make_stage("$project", std::move(projection));
}

// The commands of the four modes, and the `sort` member of the plan.
struct Commands {
    Array list;
    Value sort;
};

Commands find_commands(const std::string& collection, Array& stages,
                       std::optional<Object>& projection) {
    Value command = read_command("find", collection);
    Object& members = command.as_object();
    // Find mode is chosen only for a single stage holding $match, so the front stage and its
    // $match member both exist; the condition is moved out of it.
    members.set("filter", std::move(*stages.front().as_object().find("$match")));
    // Without a projection the member is JSON null rather than absent.
    members.set("projection", projection ? Value(std::move(*projection)) : Value());
    Commands out;
    out.list.push_back(std::move(command));
    return out;
}

Commands aggregate_commands(const std::string& collection, Array& stages,
                            std::optional<Object>& projection) {
    // The projection goes last so it shapes the documents finally returned.
    if (projection) stages.push_back(project_stage(std::move(*projection)));
    Commands out;
    out.list.push_back(aggregate_command(collection, std::move(stages)));
    return out;
}

// Phase one pages the root documents without joining anything and returns
// their ids; phase two joins relations for those ids only. The database does
// not keep the order of an $in list, which is why the sort is handed back.
Commands two_phase_commands(const std::string& collection, Array& stages,
                            std::optional<Object>& projection) {
    // Two-phase mode is chosen only when a $lookup exists, so `lookup` is a real index and the
    // reserve arithmetic cannot wrap.
    const std::size_t lookup = first_with(stages, "$lookup");
    const std::size_t paging[] = {first_with(stages, "$sort"), first_with(stages, "$skip"),
                                  first_with(stages, "$limit")};

    Commands out;
    // The whole {"$sort": ...} stage is handed back for restore_sort_order and sorts_by_relation.
    if (paging[0] != kNone) out.sort = stages[paging[0]];

    // The paging stages are copied before any stage is moved out.
    Array page_stages;
    page_stages.reserve(3);
    // Phase one gets the paging stages in the fixed order $sort, $skip, $limit, whatever their
    // order in the stages, and only the first of each.
    for (std::size_t index : paging)
        if (index != kNone) page_stages.push_back(stages[index]);

    Array phase_one;
    phase_one.reserve(lookup + page_stages.size() + 1);
    Array phase_two;
    phase_two.reserve(stages.size() - lookup + 2);
    phase_two.push_back(pipeline::make_stage(
        "$match", Object{{"_id", Object{{"$in", "{{phase1.ids}}"}}}}));
    for (std::size_t i = 0; i < stages.size(); ++i) {
        // Every paging stage is dropped here, duplicates included; other stages before the first
        // $lookup go to phase one and the rest to phase two. [$match, $lookup, $sort, $limit]
        // gives phase one [$match, $sort, $limit, $project _id] and phase two [$match $in,
        // $lookup, projection].
        if (is_paging(stages[i])) continue;
        (i < lookup ? phase_one : phase_two).push_back(std::move(stages[i]));
    }
    for (Value& stage : page_stages) phase_one.push_back(std::move(stage));
    phase_one.push_back(project_stage(Object{{"_id", 1}}));
    if (projection) phase_two.push_back(project_stage(std::move(*projection)));

    out.list.reserve(2);
    out.list.push_back(aggregate_command(collection, std::move(phase_one)));
    out.list.push_back(aggregate_command(collection, std::move(phase_two)));
    return out;
}

Value postprocess_record(const gql::QueryNode& root, const computes::InjectInfo& inject) {
    Object out;
    out.reserve(2);
    out.set("ast", gql::query_to_json(root));
    // An empty injection record is written as null.
    out.set("inject", inject.empty() ? Value() : computes::inject_info_to_json(inject));
    return out;
}

// Stages that read or write a collection besides the one queried.
bool reaches_other_collections(const Value& value) {
    // Every key at any depth counts, including keys inside $match values. An explicit stack
    // instead of recursion keeps deep nesting from growing the call stack.
    static constexpr std::string_view kCrossing[] = {"$lookup", "$graphLookup", "$unionWith",
                                                     "$out", "$merge"};
    std::vector<const Value*> pending{&value};  // nested $facet and sub-pipelines
    while (!pending.empty()) {
        const Value* at = pending.back();
        pending.pop_back();
        if (const Array* items = at->if_array()) {
            for (const Value& item : *items) pending.push_back(&item);
        } else if (const Object* members = at->if_object()) {
            for (const auto& [key, member] : *members) {
                if (std::find(std::begin(kCrossing), std::end(kCrossing), key) != std::end(kCrossing))
                    return true;
                pending.push_back(&member);
            }
        }
    }
    return false;
}

}  // namespace

void require_custom_pipeline_access(const schema::Schema& schema, const Value& stages,
                                    const permission::RequestContext* ctx) {
    // No context, an internal request or an admin skips all of these checks.
    if (ctx == nullptr || ctx->internal || ctx->is_admin()) return;
    // A caller's own pipeline is neither projected nor post-processed: it is
    // allowed only when everything it could hand out is the caller's to see.
    // On a model confined to the caller's own documents, members readable by
    // their creator count as readable.
    const permission::CreatorMode mode = permission::should_inject_owner(schema, ctx)
                                             ? permission::CreatorMode::Assume
                                             : permission::CreatorMode::Deny;
    const auto readable = [&](const schema::RoleList& rules) {
        // A rule list that tests false places no restriction, so such a member is readable.
        return !rules || permission::check_rules(ctx, rules, mode);
    };
    // One unreadable field, relation or compute rejects the whole pipeline with the same message.
    for (const auto& [name, field] : schema.fields)
        if (!readable(field.read)) fail("无访问权限");
    for (const auto& [name, relation] : schema.relations)
        if (!readable(relation.read)) fail("无访问权限");
    for (const schema::ComputeDef& compute : schema.computes)
        if (!readable(compute.read)) fail("无访问权限");
    if (reaches_other_collections(stages)) fail("无访问权限");
}

std::string_view mode_name(QueryMode mode) noexcept {
    switch (mode) {
        case QueryMode::Find: return "find";
        case QueryMode::Aggregate: return "aggregate";
        case QueryMode::TwoPhase: return "two_phase";
        case QueryMode::CustomPipeline: return "custom_pipeline";
    }
    // Reached only for a value outside the four enumerators.
    return "aggregate";
}

QueryMode choose_query_mode(bool custom, const Array& stages) {
    if (custom) return QueryMode::CustomPipeline;
    // A lone $match becomes a plain find.
    if (stages.size() == 1 && has_key(stages.front(), "$match")) return QueryMode::Find;
    const std::size_t sort = first_with(stages, "$sort");
    const bool paged = first_with(stages, "$skip") != kNone || first_with(stages, "$limit") != kNone;
    // Sorting on joined data needs the joins before the page is cut.
    if (first_with(stages, "$lookup") == kNone || !paged ||
        (sort != kNone && sorts_by_relation(&stages[sort])))
        return QueryMode::Aggregate;
    return QueryMode::TwoPhase;
}

bool is_custom_query(const gql::QueryNode& root, const Value& params) {
    return pipeline::present(pipeline::resolve_argument(root, "pipeline", &params));
}

std::optional<Value> authorize_query(const gql::QueryNode& root, const schema::Schema& schema,
                                     Value& params_value, const permission::RequestContext* ctx) {
    // Without a context nothing is checked and no owner filter is added.
    if (ctx == nullptr) return std::nullopt;
    pipeline::require_query_access(schema, ctx);
    if (const Value* custom = pipeline::resolve_argument(root, "pipeline", &params_value);
        pipeline::present(custom)) {
        // Neither form is projected or post-processed: an array replaces the
        // stages, any other value still plans without a projection.
        require_custom_pipeline_access(schema, *custom, ctx);
        // Ahead of the caller's stages, which could otherwise rewrite
        // "createdBy" before it is tested.
        return pipeline::owner_filter(schema, ctx);
    }

    Object& params = params_value.as_object();
    const std::string* argument = root.param("condition");
    // Nothing is written to params here; the merged owner restriction is returned and becomes a
    // leading $match.
    if (argument == nullptr) {
        // Leaving the condition out must not lift the owner restriction.
        return permission::merge_owner_condition(schema, ctx, std::nullopt);
    }
    std::string_view key(*argument);
    // Drops the placeholder marker, as argument_key does: "$c" gives "c".
    if (!key.empty()) key.remove_prefix(1);
    std::optional<Value> condition;
    if (Value* given = params.find(key)) condition = std::move(*given);
    std::optional<Value> merged =
        permission::merge_owner_condition(schema, ctx, std::move(condition));
    // The parameter is replaced by the merged condition, or erased when the merge gives nothing,
    // so a stale condition never stays behind.
    if (merged)
        params.set(std::string(key), std::move(*merged));
    else
        params.erase(key);
    return std::nullopt;
}

Value plan_prepared_query(const PreparedQuery& query, const schema::SchemaRegistry& registry) {
    const bool custom = is_custom_query(query.root, query.params);
    // Flattening changes `root` in place and is skipped for a caller's own pipeline.
    if (!custom) pipeline::flatten_object_fields(query.root, query.schema);

    Array stages = pipeline::build_stages(query.root, &query.params, registry, query.ctx);
    // Inserted first so the owner filter runs before every other stage, a caller's own included.
    if (query.leading_filter != nullptr)
        stages.insert(stages.begin(), pipeline::make_stage("$match", *query.leading_filter));
    std::optional<Object> projection;
    if (!custom) projection = pipeline::build_projection(query.root, query.schema, query.ctx);

    const QueryMode mode = choose_query_mode(custom, stages);
    const std::string& collection = query.schema.collection;
    Commands commands;
    switch (mode) {
        case QueryMode::Find: commands = find_commands(collection, stages, projection); break;
        case QueryMode::TwoPhase: commands = two_phase_commands(collection, stages, projection); break;
        case QueryMode::Aggregate:
            commands = aggregate_commands(collection, stages, projection);
            break;
        case QueryMode::CustomPipeline:
            // A caller's own stages are sent as they are, with no projection and no sort handed
            // back.
            commands.list.push_back(aggregate_command(collection, std::move(stages)));
            break;
    }

    Object plan;
    plan.reserve(5);
    plan.set("collection", collection);
    plan.set("commands", std::move(commands.list));
    plan.set("mode", std::string(mode_name(mode)));
    // A caller's own pipeline gets null here and is not post-processed.
    plan.set("postprocess", custom ? Value() : postprocess_record(query.root, query.inject));
    plan.set("sort", std::move(commands.sort));
    return plan;
}

Value plan_query(gql::QueryNode& root, const schema::Schema& schema, Value& params,
                 const schema::SchemaRegistry& registry, const permission::RequestContext* ctx) {
    if (!params.is_object()) params = Object{};
    const std::optional<Value> owner = authorize_query(root, schema, params, ctx);
    computes::InjectInfo inject;
    // Relation dependencies are injected only when the query is not a caller's own pipeline.
    if (!is_custom_query(root, params)) inject = computes::inject_relation_deps(root, schema);
    return plan_prepared_query(
        PreparedQuery{root, schema, params, ctx, inject, owner ? &*owner : nullptr}, registry);
}

}  // namespace quillmoor::command
