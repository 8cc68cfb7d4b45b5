#include "pipeline/build.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gql/lexer.hpp"
#include "json/helpers.hpp"
#include "pipeline/access.hpp"
#include "pipeline/lookup.hpp"
#include "pipeline/util.hpp"

namespace quillmoor::pipeline {

namespace {

using json::Array;
using json::Object;
using json::Value;

bool truthy(const Value* value) { return value != nullptr && json::is_truthy(*value); }

// A compute lookup that names a collection to join from; such a lookup gets
// its own $lookup stage, and any other lookup value is an expression.
const Object* joining_lookup(const schema::ComputeDef& compute) {
    if (!compute.lookup) return nullptr;
    const Object* lookup = compute.lookup->if_object();
    return lookup != nullptr && truthy(lookup->find("from")) ? lookup : nullptr;
}

// The value a compute contributes to the $addFields stage, or null: an
// expression lookup itself, or the "addFields" member of a joining lookup.
const Value* add_fields_value(const schema::ComputeDef& compute) {
    if (!compute.lookup) return nullptr;
    if (const Object* lookup = joining_lookup(compute)) {
        const Value* add = lookup->find("addFields");
        return truthy(add) ? add : nullptr;
    }
    return &*compute.lookup;
}

bool readable(const permission::NameSet& names, const std::string& name) {
    return !names || names->contains(name);
}

void append_compute_lookup_stages(Array& stages, const schema::Schema& schema) {
    for (const schema::ComputeDef& compute : schema.computes) {
        const Object* lookup = joining_lookup(compute);
        if (lookup == nullptr) continue;
        const Value* let = lookup->find("let");
        const Value* pipeline = lookup->find("pipeline");
        const Value* as = lookup->find("as");
        Object body;
        body.reserve(4);
        body.set("as", as != nullptr ? *as : Value("_" + compute.name));
        body.set("from", *lookup->find("from"));
        body.set("let", let != nullptr ? *let : Value(Object{}));
        body.set("pipeline", pipeline != nullptr ? *pipeline : Value(Array{}));
        stages.push_back(make_stage("$lookup", std::move(body)));
    }
}

void append_compute_add_fields_stage(Array& stages, const schema::Schema& schema,
                                     const permission::RequestContext* ctx) {
    const permission::NameSet visible = permission::readable_computes(schema, ctx);
    Object fields;
    for (const schema::ComputeDef& compute : schema.computes) {
        if (!readable(visible, compute.name)) continue;
        if (const Value* value = add_fields_value(compute)) fields.set(compute.name, *value);
    }
    if (!fields.empty()) stages.push_back(make_stage("$addFields", std::move(fields)));
}

// Drops what the computed-field lookups joined once the $addFields stage
// has derived the computed values from it: the joined documents are the
// computation's input, not something the caller asked for or may read.
void append_compute_output_removal(Array& stages, const schema::Schema& schema) {
    Object hidden;
    for (const std::string& name : compute_lookup_outputs(schema)) hidden.set(name, 0);
    if (!hidden.empty()) stages.push_back(make_stage("$project", std::move(hidden)));
}

Array custom_stages(const Array& custom, const Value* condition, const Value* sort,
                    const Value* skip, const Value* limit) {
    Array stages = custom;
    if (present(condition)) set_stage(stages, "$match", *condition);
    if (present(sort)) set_stage(stages, "$sort", *sort);
    if (present(skip)) set_stage(stages, "$skip", *skip);
    if (present(limit)) set_stage(stages, "$limit", *limit);
    return stages;
}

std::string_view prefix_of(std::string_view path) {
    return path.substr(0, path.find('.'));
}

}  // namespace

void flatten_object_fields(gql::QueryNode& node, const schema::Schema& schema) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < node.relations.size(); ++i) {
        gql::QueryNode& item = node.relations[i];
        const schema::FieldDef* field = schema.field(item.name);
        if (field != nullptr && field->type == "object" && field->fields &&
            json::is_truthy(*field->fields)) {
            for (const std::string& sub : item.fields) node.fields.push_back(item.name + "." + sub);
            continue;
        }
        if (kept != i) node.relations[kept] = std::move(item);
        ++kept;
    }
    node.relations.erase(node.relations.begin() + static_cast<std::ptrdiff_t>(kept),
                         node.relations.end());
}

Array build_stages(gql::QueryNode& root, const Value* params,
                   const schema::SchemaRegistry& registry,
                   const permission::RequestContext* ctx) {
    const schema::Schema& schema = registry.get(root.name);
    const Value* condition = resolve_argument(root, "condition", params);
    const Value* sort = resolve_argument(root, "sort", params);
    const Value* skip = resolve_argument(root, "skip", params);
    const Value* limit = resolve_argument(root, "limit", params);
    const Value* custom = resolve_argument(root, "pipeline", params);

    if (custom != nullptr && custom->is_array())
        return custom_stages(custom->as_array(), condition, sort, skip, limit);

    flatten_object_fields(root, schema);

    Array stages;
    stages.reserve(1 + 2 * root.relations.size() + 3 + schema.computes.size() + 1);
    if (present(condition)) stages.push_back(make_stage("$match", *condition));

    for (const gql::QueryNode& item : root.relations) {
        ResolvedRelation rel = resolve_relation(schema, item.name, registry);
        stages.push_back(build_relation_lookup(item.name, item, rel.def, rel.target, schema, params,
                                               0, 0, registry, ctx));
        if (rel.def.type == "one") stages.push_back(unwind_stage(item.name));
    }

    // After the lookups, so that a sort may refer to joined data.
    append_paging_stages(stages, sort, skip, limit);
    append_compute_lookup_stages(stages, schema);
    append_compute_add_fields_stage(stages, schema, ctx);
    append_compute_output_removal(stages, schema);
    return stages;
}

std::vector<std::string> compute_lookup_outputs(const schema::Schema& schema) {
    std::vector<std::string> out;
    for (const schema::ComputeDef& compute : schema.computes) {
        const Object* lookup = joining_lookup(compute);
        if (lookup == nullptr) continue;
        const Value* as = lookup->find("as");
        std::string name = as == nullptr ? "_" + compute.name
                           : as->is_string() ? as->as_string()
                                             : std::string();
        // A lookup that writes straight into a member of the model (the
        // computed field itself, say) produces that member's value.
        if (name.empty() || schema.field(name) != nullptr || schema.relation(name) != nullptr ||
            find_compute(schema, name) != nullptr)
            continue;
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
    return out;
}

std::optional<Object> build_projection(const gql::QueryNode& root, const schema::Schema& schema,
                                       const permission::RequestContext* ctx) {
    if (root.fields.empty()) return std::nullopt;

    std::unordered_set<std::string_view> whole_fields;
    std::vector<std::string_view> selected;
    std::vector<const schema::ComputeDef*> selected_computes;
    for (const std::string& name : root.fields) {
        if (const schema::ComputeDef* compute = find_compute(schema, name)) {
            selected_computes.push_back(compute);
            continue;
        }
        if (name.find('.') != std::string::npos) {
            std::string_view head = prefix_of(name);
            if (schema.field(head) == nullptr) continue;
            if (!whole_fields.contains(head)) selected.push_back(name);
        } else if (schema.field(name) != nullptr) {
            selected.push_back(name);
            whole_fields.insert(name);
        }
    }
    if (selected.empty()) return std::nullopt;

    std::vector<Object::Member> members;
    members.reserve(1 + selected.size() + root.relations.size());
    members.emplace_back("_id", 1);
    for (std::string_view name : selected) {
        // A whole field selected anywhere in the query wins over its paths.
        if (name.find('.') != std::string_view::npos && whole_fields.contains(prefix_of(name)))
            continue;
        members.emplace_back(std::string(name), 1);
    }
    // Every dependency is fetched as written; where it covers a selected
    // path, or a selected field covers it, the whole field is fetched.
    for (const schema::ComputeDef& compute : schema.computes) {
        if (!compute.fn && !compute.async_fn) continue;
        for (const std::string& dep : compute.depends) members.emplace_back(dep, 1);
    }
    for (const gql::QueryNode& item : root.relations) members.emplace_back(item.name, 1);
    // Per-document visibility of a selected member may rest on who created
    // the document; post-processing removes the member again if unselected.
    if (needs_creator_member(root, schema, ctx)) members.emplace_back("createdBy", 1);

    // Computed values that the $addFields stage produces must survive the
    // projection that follows it; code-computed values are filled in later.
    const permission::NameSet visible_computes = permission::readable_computes(schema, ctx);
    for (const schema::ComputeDef* compute : selected_computes)
        if (readable(visible_computes, compute->name) && add_fields_value(*compute) != nullptr)
            members.emplace_back(compute->name, 1);

    Object projection = Object::from_unsorted(std::move(members));
    drop_covered_paths(projection);
    if (ctx == nullptr) return projection;

    // Unreadable fields go, and so do paths into them, which would otherwise
    // return the same data member by member.
    const permission::NameSet visible = permission::readable_fields(schema, ctx);
    if (!visible) return projection;
    Object filtered;
    filtered.reserve(projection.size());
    for (auto& [key, value] : projection) {
        std::string_view head = prefix_of(key);
        if (key != "_id" && schema.field(head) != nullptr && !visible->contains(std::string(head)))
            continue;
        filtered.set(std::move(key), std::move(value));
    }
    return filtered;
}

Value build_pipeline(std::string_view gql, const Value* params,
                     const schema::SchemaRegistry& registry, const Value* ctx_value,
                     bool with_tokens) {
    // The parse reads no further than the query; the token list, which also
    // covers what follows it, is made straight from the text.
    gql::QueryNode root = gql::parse_query(gql);
    Value ast = gql::query_to_json(root);
    const schema::Schema& schema = registry.get(root.name);
    const std::optional<permission::RequestContext> ctx = permission::parse_context(ctx_value);
    const permission::RequestContext* context = ctx ? &*ctx : nullptr;

    Array stages = build_stages(root, params, registry, context);
    std::optional<Object> projection = build_projection(root, schema, context);

    Object out;
    out.reserve(4);
    out.set("ast", std::move(ast));
    out.set("pipeline", std::move(stages));
    out.set("projection", projection ? Value(std::move(*projection)) : Value());
    if (with_tokens) out.set("tokens", gql::tokens_to_json(gql));
    return out;
}

}  // namespace quillmoor::pipeline
