// Single read commands built straight from a model: counting, testing for a
// matching document, and running a caller's aggregation pipeline.
#pragma once

#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::command {

// {"collection", "filter", "kind": "countDocuments"}; a missing or null
// filter counts everything ({}), any other value is used as it is.
json::Value plan_count(const schema::Schema& schema, json::Value* filter);

// {"collection", "filter", "kind": "findOne", "projection": {"_id": 1}}; a
// missing or null condition matches any document ({}).
json::Value plan_exists(const schema::Schema& schema, json::Value* condition);

// {"collection", "kind": "aggregate", "pipeline"}; a pipeline that is not an
// array gives an empty one.
json::Value plan_aggregate(const schema::Schema& schema, json::Value* pipeline);

}  // namespace quillmoor::command
