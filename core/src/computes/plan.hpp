// What one schema asks of every document: field defaults, the zero values of
// computed fields, and the computed fields to evaluate.
#pragma once

#include <string>
#include <vector>

#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::computes {

// One computed field to evaluate.
struct ComputeRef {
    std::string name;
    std::string fn_ref;                // the declared fnRef, else the compute's name
    std::vector<std::string> depends;  // as declared
};

// Derived from a schema by build_compute_plan and never stored, so it always
// reflects the schema it was built from; callers build it once per schema and
// operation and reuse it for every document of that operation.
struct ComputePlan {
    json::Object defaults;          // field name -> field_default, for fields that have one
    json::Object zeros;             // compute name -> zero of its type, null when it has none
    std::vector<ComputeRef> sync;   // computes with fn, in schema (name) order
    std::vector<ComputeRef> async;  // computes with asyncFn, in schema (name) order
};

ComputePlan build_compute_plan(const schema::Schema& schema);

}  // namespace quillmoor::computes
