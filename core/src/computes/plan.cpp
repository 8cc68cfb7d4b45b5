/*
 * Builds a ComputePlan from a schema in one pass over its fields and one over its computes. The
 * result holds the field defaults, the zero of each computed field's type, and the synchronous and
 * asynchronous computes to run.
 */
#include "computes/plan.hpp"

#include <optional>
#include <utility>

#include "computes/defaults.hpp"

namespace quillmoor::computes {

namespace {

ComputeRef compute_ref(const schema::ComputeDef& c) {
    // A compute without fnRef is called under its own name.
    return ComputeRef{c.name, c.fn_ref ? *c.fn_ref : c.name, c.depends};
}

}  // namespace

ComputePlan build_compute_plan(const schema::Schema& schema) {
    ComputePlan plan;

    std::vector<json::Object::Member> defaults;
    defaults.reserve(schema.fields.size());
    for (const auto& [name, def] : schema.fields)
        if (std::optional<json::Value> value = field_default(def)) defaults.emplace_back(name, std::move(*value));
    plan.defaults = json::Object::from_unsorted(std::move(defaults));

    // The computes are ordered by name, so the zeros are appended in key order.
    plan.zeros.reserve(schema.computes.size());
    for (const schema::ComputeDef& c : schema.computes) {
        // A compute whose type has no zero gets null, so every compute name is present in zeros; a
        // compute with both fn and asyncFn lands in both lists.
        plan.zeros.set(c.name, zero_for_type(c.type).value_or(json::Value()));
        if (c.fn) plan.sync.push_back(compute_ref(c));
        if (c.async_fn) plan.async.push_back(compute_ref(c));
    }
    return plan;
}

}  // namespace quillmoor::computes
