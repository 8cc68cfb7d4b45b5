// Small pieces shared by the stage and lookup builders: reading query
// arguments from the caller's parameters and assembling single stages.
#pragma once

#include <string>
#include <string_view>

#include "gql/query_node.hpp"
#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::pipeline {

// The parameter an argument of `node` names, or null when the node has no
// such argument, there are no parameters, or they lack the key. The key is
// the argument's value text without its first character, so "$cond",
// "@cond" and "xcond" all name the parameter "cond". `params` that is not an
// object counts as no parameters. The result points into `params`.
const json::Value* resolve_argument(const gql::QueryNode& node, std::string_view name,
                                    const json::Value* params);

// A resolved value that may go into a stage: present and not JSON null.
inline bool present(const json::Value* value) noexcept {
    return value != nullptr && !value->is_null();
}

// The computed field of that name, or null. Relies on the schema keeping its
// computes ordered by name.
const schema::ComputeDef* find_compute(const schema::Schema& schema, std::string_view name);

// {op: value}; also any other object of a single member.
json::Value make_stage(std::string_view op, json::Value value);

// {"$unwind": {"path": "$" + name, "preserveNullAndEmptyArrays": true}}, the
// stage that turns a looked-up to-one array into its single document.
json::Value unwind_stage(std::string_view name);

// Replaces the first stage that holds the key `op` by {op: value}, or
// appends {op: value} when no stage holds it.
void set_stage(json::Array& stages, std::string_view op, json::Value value);

// Removes every path of a projection that a shorter path of it already
// covers ("address.city" beside "address", "a.b.c" beside "a.b"): the whole
// field wins, and the engine refuses a projection holding both.
void drop_covered_paths(json::Object& projection);

// Appends $sort, $skip and $limit in that order, each only when its value is
// present and not null.
void append_paging_stages(json::Array& stages, const json::Value* sort, const json::Value* skip,
                          const json::Value* limit);

}  // namespace quillmoor::pipeline
