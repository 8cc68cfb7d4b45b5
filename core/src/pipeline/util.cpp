/*
 * Helpers for the stage and lookup builders that read query arguments out of the caller's
 * parameters and assemble single aggregation stages. Each works only on the values passed to it
 * and keeps no state between calls.
 */
#include "pipeline/util.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quillmoor::pipeline {

const json::Value* resolve_argument(const gql::QueryNode& node, std::string_view name,
                                    const json::Value* params) {
    const std::string* text = node.param(std::string(name));
    if (text == nullptr || params == nullptr) return nullptr;
    std::string_view key(*text);
    // An empty argument text stays an empty key instead of being trimmed, because remove_prefix on
    // an empty view would be undefined.
    if (!key.empty()) key.remove_prefix(1);
    return params->get(key);
}

const schema::ComputeDef* find_compute(const schema::Schema& schema, std::string_view name) {
    // Binary search over the computes by name. With computes named "a" and "c" and the key "b",
    // lower_bound lands on "c", and the equality check below then rejects it.
    auto it = std::lower_bound(
        schema.computes.begin(), schema.computes.end(), name,
        [](const schema::ComputeDef& c, std::string_view key) { return std::string_view(c.name) < key; });
    return it != schema.computes.end() && it->name == name ? &*it : nullptr;
}

json::Value make_stage(std::string_view op, json::Value value) {
    json::Object stage;
    stage.set(std::string(op), std::move(value));
    return stage;
}

json::Value unwind_stage(std::string_view name) {
    json::Object body;
    std::string path;
    path.reserve(name.size() + 1);
    path += '$';
    path += name;
    body.set("path", std::move(path));
    body.set("preserveNullAndEmptyArrays", true);
    return make_stage("$unwind", std::move(body));
}

void drop_covered_paths(json::Object& projection) {
    std::vector<std::string> covered;
    // For "a.b.c" the prefixes "a" and then "a.b" are tried, and the first one present marks the
    // path covered. Covered paths are collected first and erased only after the loop, so the
    // object is not changed while it is being iterated.
    for (const auto& [path, value] : projection) {
        for (std::size_t dot = path.find('.'); dot != std::string::npos;
             dot = path.find('.', dot + 1)) {
            if (projection.contains(std::string_view(path).substr(0, dot))) {
                covered.push_back(path);
                break;
            }
        }
    }
    for (const std::string& path : covered) projection.erase(path);
}

void set_stage(json::Array& stages, std::string_view op, json::Value value) {
    for (json::Value& stage : stages) {
        const json::Object* members = stage.if_object();
        // Only the first stage holding the key is replaced, and it keeps its place in the array.
        // Later stages with the same key stay as they are.
        if (members != nullptr && members->contains(op)) {
            stage = make_stage(op, std::move(value));
            return;
        }
    }
    stages.push_back(make_stage(op, std::move(value)));
}

void append_paging_stages(json::Array& stages, const json::Value* sort, const json::Value* skip,
                          const json::Value* limit) {
    if (present(sort)) stages.push_back(make_stage("$sort", *sort));
    if (present(skip)) stages.push_back(make_stage("$skip", *skip));
    if (present(limit)) stages.push_back(make_stage("$limit", *limit));
}

}  // namespace quillmoor::pipeline
