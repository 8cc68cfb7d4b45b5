/*
 * Builds single read commands, each an object naming the model's collection and a "kind". Filters
 * and pipelines are moved out of the caller's value rather than copied.
 */
#include "command/cmd.hpp"

#include <utility>

namespace quillmoor::command {

namespace {

// The value, taken over, or {} when it is missing or null.
json::Value filter_or_all(json::Value* filter) {
    // A null pointer or a JSON null gives {} so the count or lookup matches everything; any other
    // value, even a non-object, is moved out as it is and leaves the caller's value moved-from.
    if (filter == nullptr || filter->is_null()) return json::Object{};
    return std::move(*filter);
}

// Members are set in key order, which appends without searching.
json::Value filter_command(const schema::Schema& schema, std::string_view kind, json::Value filter) {
    json::Object out;
    out.reserve(4);
    out.set("collection", schema.collection);
    out.set("filter", std::move(filter));
    out.set("kind", std::string(kind));
    return out;
}

}  // namespace

json::Value plan_count(const schema::Schema& schema, json::Value* filter) {
    return filter_command(schema, "countDocuments", filter_or_all(filter));
}

json::Value plan_exists(const schema::Schema& schema, json::Value* condition) {
    json::Value out = filter_command(schema, "findOne", filter_or_all(condition));
    // "projection" sorts after "kind", so this set also appends; asking only for _id keeps the
    // returned document small.
    out.as_object().set("projection", json::Object{{"_id", 1}});
    return out;
}

json::Value plan_aggregate(const schema::Schema& schema, json::Value* pipeline) {
    json::Object out;
    out.reserve(3);
    out.set("collection", schema.collection);
    out.set("kind", "aggregate");
    // A missing or non-array pipeline gives an empty array and leaves the caller's value
    // untouched; only an array is moved out.
    out.set("pipeline", pipeline != nullptr && pipeline->is_array() ? std::move(*pipeline)
                                                                    : json::Value(json::Array{}));
    return out;
}

}  // namespace quillmoor::command
