// The method groups of the Registry class; each adds its methods to the table.
#pragma once

#include "binder.hpp"

namespace quillmoor::py::methods {

void add_schema_methods(MethodTable& table);    // register, has, list
void add_callback_methods(MethodTable& table);  // set_fn, clear_fns
void add_compute_methods(MethodTable& table);   // apply_write_defaults
void add_plan_methods(MethodTable& table);      // build_pipeline
void add_permission_methods(MethodTable& table);
void add_dialect_methods(MethodTable& table);    // dialect_translate, restore_rows
void add_write_methods(MethodTable& table);  // plan_insert ... plan_upsert
void add_mutation_methods(MethodTable& table);  // plan_mutation
void add_inject_methods(MethodTable& table);  // inject_depends, strip_dep_injected, strip_query
void add_query_methods(MethodTable& table);   // plan_query and the other read commands
void add_result_methods(MethodTable& table);  // process_node, prepare_query, async_fn_refs
void add_introspect_methods(MethodTable& table);  // schema_from_rows, merge_schema
void add_federation_methods(MethodTable& table);  // data sources, plan_federated, merge_federated

}  // namespace quillmoor::py::methods
