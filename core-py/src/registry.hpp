// The Registry class: its instance layout and the module state it uses.
#pragma once

#include <Python.h>

#include "callbacks.hpp"
#include "gql/cache.hpp"
#include "guard.hpp"
#include "schema/registry.hpp"

namespace quillmoor::py {

struct ModuleState {
    PyObject* registry_type;   // strong
    PyObject* panic_type;      // strong; not a module attribute
};

// Everything a Registry owns, constructed in place after the object header.
struct RegistryState {
    schema::SchemaRegistry schemas;
    gql::ParseCache parses;
    CallbackTable callbacks;
    AccessGuard guard;
    KeyCache keys;  // the keys of results, kept across calls (see KeyScope)
};

struct RegistryObject {
    PyObject_HEAD
    RegistryState state;
};

// The module state of the module that defined the Registry type of `self`.
ModuleState& module_state_of(PyObject* self) noexcept;

// Creates the Registry type for `module` (a heap type from a spec).
PyObject* create_registry_type(PyObject* module);
// The same class under another name with other methods; `methods` must
// outlive the type.
PyObject* create_registry_type(PyObject* module, const char* name, PyMethodDef* methods);

}  // namespace quillmoor::py
