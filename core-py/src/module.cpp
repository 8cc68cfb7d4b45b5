// The quillmoor extension module: multi-phase initialisation creating the
// Registry class, listed in __all__.
#include <Python.h>

#include "pyref.hpp"
#include "registry.hpp"

namespace quillmoor::py {

namespace {

ModuleState& state_of(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

int module_exec(PyObject* module) {
    ModuleState& state = state_of(module);
    // PanicException derives from BaseException, so Python code catching Exception does not catch
    // it; it is stored only in the module state.
    state.panic_type = PyErr_NewException("quillmoor.PanicException", PyExc_BaseException, nullptr);
    if (state.panic_type == nullptr) return -1;
    state.registry_type = create_registry_type(module);
    if (state.registry_type == nullptr) return -1;
    if (PyModule_AddObjectRef(module, "Registry", state.registry_type) < 0) return -1;

    // If the module has no __all__, the failed lookup leaves an AttributeError set, which must be
    // cleared before a new list is made and added.
    Ref all = Ref::steal_or_null(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        PyErr_Clear();
        all = Ref::steal_or_null(PyList_New(0));
        if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return -1;
    }
    Ref name = Ref::steal_or_null(PyUnicode_FromString("Registry"));
    if (!name || PyList_Append(all.get(), name.get()) < 0) return -1;
    return 0;
}

// Both type objects are strong references held in the module state, so the collector must see
// them.
int module_traverse(PyObject* module, visitproc visit, void* arg) {
    ModuleState& state = state_of(module);
    Py_VISIT(state.registry_type);
    Py_VISIT(state.panic_type);
    return 0;
}

int module_clear(PyObject* module) {
    ModuleState& state = state_of(module);
    Py_CLEAR(state.registry_type);
    Py_CLEAR(state.panic_type);
    return 0;
}

// On free, the module state drops its references the same way clear does.
void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

// Each interpreter gets its own module state, which is what allows the per-interpreter GIL
// setting; Py_MOD_GIL_NOT_USED marks the module for free-threaded builds.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quillmoor",
    "",
    sizeof(ModuleState),
    nullptr,
    module_slots,
    module_traverse,
    module_clear,
    module_free,
};

}  // namespace

}  // namespace quillmoor::py

// PyModuleDef_Init hands back the definition, and the interpreter then runs module_exec for
// multi-phase initialisation.
PyMODINIT_FUNC PyInit_quillmoor() { return PyModuleDef_Init(&quillmoor::py::module_def); }
