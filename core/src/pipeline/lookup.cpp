#include "pipeline/lookup.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "error.hpp"
#include "pipeline/access.hpp"
#include "pipeline/build.hpp"
#include "pipeline/util.hpp"

namespace quillmoor::pipeline {

namespace {

using json::Array;
using json::Object;
using json::Value;

std::string prefixed(std::string_view prefix, std::string_view name) {
    std::string out;
    out.reserve(prefix.size() + name.size());
    out += prefix;
    out += name;
    return out;
}

bool local_field_is_array(const schema::Schema& parent, const std::string& local_field) {
    const schema::FieldDef* field = parent.field(local_field);
    return field != nullptr && field->type == "array";
}

// "rel_" + the local field. Variable names may hold only letters, digits and
// "_", and a dot would make the engine read "$$rel_p.org" as the field org
// of a variable rel_p, so every other byte of the field (the dot of a path,
// say) is written as "_" and its two hex digits: rel_p_2eorg, which stays
// apart from the variable of a field named p_org.
std::string let_variable(std::string_view local_field) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "rel_";
    out.reserve(out.size() + local_field.size());
    for (const char c : local_field) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '_';
        if (plain) {
            out += c;
            continue;
        }
        out += '_';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0f];
    }
    return out;
}

// The parts of a lookup that depend only on the relation, not on the item.
struct Join {
    std::string variable;
    Value let_value;
    Value condition;
};

Join make_join(const schema::RelationDef& def, const schema::Schema& parent) {
    const bool is_array = local_field_is_array(parent, def.local_field);
    Join join;
    join.variable = let_variable(def.local_field);
    join.let_value = let_binding(def.local_field, is_array);
    join.condition = join_condition(def.foreign_field, join.variable, is_array);
    return join;
}

// Only the variable and its value are taken from `join`; the condition has
// gone into the sub-pipeline.
Value lookup_stage(const std::string& relation_name, const schema::Schema& target, Join&& join,
                   Array sub_pipeline) {
    Object let;
    let.set(std::move(join.variable), std::move(join.let_value));
    Object body;
    body.reserve(4);
    body.set("as", relation_name);
    body.set("from", target.collection);
    body.set("let", std::move(let));
    body.set("pipeline", std::move(sub_pipeline));
    return make_stage("$lookup", std::move(body));
}

bool has_dotted_key(const Value* sort) {
    const Object* keys = sort != nullptr ? sort->if_object() : nullptr;
    if (keys == nullptr) return false;
    for (const auto& [key, value] : *keys)
        if (key.find('.') != std::string::npos) return true;
    return false;
}

// {"_id": 1} plus the item's plain fields, the dependencies of the selected
// synchronous computes, and the names of the nested relations looked up
// above the projection (without them their joined data would be dropped).
// Fields of the target the caller may not read, and paths into them, are
// left out; "createdBy" is fetched when a selected member is visible only
// to the document's creator.
Value item_projection(const gql::QueryNode& item, const schema::Schema& target,
                      const permission::RequestContext* ctx) {
    const permission::NameSet readable = permission::readable_fields(target, ctx);
    std::vector<Object::Member> members;
    members.reserve(item.fields.size() + item.relations.size() + 2);
    const auto add = [&](const std::string& name) {
        const std::string_view head = std::string_view(name).substr(0, name.find('.'));
        if (readable && target.field(head) != nullptr && !readable->contains(std::string(head)))
            return;
        members.emplace_back(name, 1);
    };
    members.emplace_back("_id", 1);
    for (const std::string& field : item.fields) {
        add(field);
        if (const schema::ComputeDef* compute = find_compute(target, field);
            compute != nullptr && compute->fn) {
            for (const std::string& dep : compute->depends) add(dep);
        }
    }
    for (const gql::QueryNode& nested : item.relations) members.emplace_back(nested.name, 1);
    if (needs_creator_member(item, target, ctx)) members.emplace_back("createdBy", 1);
    Object projection = Object::from_unsorted(std::move(members));
    drop_covered_paths(projection);
    return projection;
}

bool selects_object_field(const gql::QueryNode& item, const schema::Schema& target) {
    for (const gql::QueryNode& nested : item.relations) {
        const schema::FieldDef* field = target.field(nested.name);
        if (field != nullptr && field->type == "object") return true;
    }
    return false;
}

// The first sub-stage: the join test, and with it the item's own condition
// and the owner condition of the target model, when there are any.
Value join_match(Value join_test, const Value* condition, std::optional<Value> owner) {
    if (condition == nullptr && !owner) return make_stage("$match", std::move(join_test));
    Array all;
    all.reserve(3);
    all.push_back(std::move(join_test));
    if (condition != nullptr) all.push_back(*condition);
    if (owner) all.push_back(std::move(*owner));
    return make_stage("$match", make_stage("$and", std::move(all)));
}

}  // namespace

ResolvedRelation resolve_relation(const schema::Schema& owner, const std::string& name,
                                  const schema::SchemaRegistry& registry) {
    const schema::RelationDef* def = owner.relation(name);
    if (def == nullptr) fail("关系 \"{}\" 未在 schema \"{}\" 中定义", {name, owner.name});
    return {*def, registry.get(def->model)};
}

Value let_binding(std::string_view local_field, bool is_array) {
    std::string ref = prefixed("$", local_field);
    Array operands;
    operands.reserve(3);
    if (is_array) {
        operands.push_back(make_stage("$isArray", ref));
        operands.push_back(std::move(ref));
        operands.push_back(Array{});
        return make_stage("$cond", std::move(operands));
    }
    operands.push_back(std::move(ref));
    operands.push_back(nullptr);
    return make_stage("$ifNull", std::move(operands));
}

Value join_condition(std::string_view foreign_field, std::string_view variable, bool is_array) {
    Array operands;
    operands.reserve(2);
    operands.push_back(prefixed("$", foreign_field));
    operands.push_back(prefixed("$$", variable));
    return make_stage("$expr", make_stage(is_array ? "$in" : "$eq", std::move(operands)));
}

Value build_join_lookup(const std::string& relation_name, const schema::RelationDef& def,
                        const schema::Schema& target, const schema::Schema& parent,
                        const permission::RequestContext* ctx) {
    require_query_access(target, ctx);
    Join join = make_join(def, parent);
    Array sub_pipeline;
    sub_pipeline.push_back(join_match(std::move(join.condition), nullptr, owner_filter(target, ctx)));
    return lookup_stage(relation_name, target, std::move(join), std::move(sub_pipeline));
}

Value build_relation_lookup(const std::string& relation_name, const gql::QueryNode& selected,
                            const schema::RelationDef& def, const schema::Schema& target,
                            const schema::Schema& parent, const json::Value* params,
                            std::size_t depth, std::size_t paged,
                            const schema::SchemaRegistry& registry,
                            const permission::RequestContext* ctx) {
    // An embedded object selected inside the item is read as dotted fields,
    // as at the root; the item is copied only when it selects one.
    std::optional<gql::QueryNode> flattened;
    if (selects_object_field(selected, target)) {
        flattened = selected;
        flatten_object_fields(*flattened, target);
    }
    const gql::QueryNode& item = flattened ? *flattened : selected;
    const Value* condition = resolve_argument(item, "condition", params);
    const Value* sort = resolve_argument(item, "sort", params);
    const Value* skip = resolve_argument(item, "skip", params);
    const Value* limit = resolve_argument(item, "limit", params);

    const bool is_paged = present(skip) || present(limit);
    if (depth >= kMaxLookupDepth || (is_paged && paged >= kMaxPagedLookups))
        return build_join_lookup(relation_name, def, target, parent, ctx);
    const std::size_t nested_paged = is_paged ? paged + 1 : paged;

    // A relation reads the target model as a query on it would: refused
    // when the caller may not, confined to their own documents when the
    // model says so.
    require_query_access(target, ctx);
    Join join = make_join(def, parent);
    Array sub_pipeline;
    sub_pipeline.reserve(4 + 2 * item.relations.size());
    sub_pipeline.push_back(join_match(std::move(join.condition),
                                      present(condition) ? condition : nullptr,
                                      owner_filter(target, ctx)));

    // A sort on a dotted path refers to a nested relation, which must be
    // joined before the documents can be sorted and paged.
    const bool defer_paging = has_dotted_key(sort);
    if (!defer_paging) append_paging_stages(sub_pipeline, sort, skip, limit);

    for (const gql::QueryNode& nested : item.relations) {
        ResolvedRelation rel = resolve_relation(target, nested.name, registry);
        sub_pipeline.push_back(build_relation_lookup(nested.name, nested, rel.def, rel.target,
                                                     target, params, depth + 1, nested_paged,
                                                     registry, ctx));
        if (rel.def.type == "one") sub_pipeline.push_back(unwind_stage(nested.name));
    }

    if (defer_paging) append_paging_stages(sub_pipeline, sort, skip, limit);
    if (!item.fields.empty())
        sub_pipeline.push_back(make_stage("$project", item_projection(item, target, ctx)));

    return lookup_stage(relation_name, target, std::move(join), std::move(sub_pipeline));
}

}  // namespace quillmoor::pipeline
