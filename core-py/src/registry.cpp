/*
 * Defines the Registry heap type: its method table is gathered once from every method group, and
 * its slot functions manage the C++ RegistryState that lives after the Python object header.
 * registry_new builds that state with placement new, and registry_dealloc runs its destructor
 * explicitly, since Python's allocator does not run C++ constructors or destructors. Garbage
 * collection reaches only the callback table. The three-argument create_registry_type gives the
 * same layout and lifecycle under another name and method table, as the test probe module uses.
 */
#include "registry.hpp"

#include <new>

#include "binder.hpp"
#include "methods/methods.hpp"

namespace quillmoor::py {

namespace {

PyMethodDef* registry_methods() {
    // Built once; the type keeps pointing into this table for the process.
    static PyMethodDef* defs = [] {
        // The table is static so the PyMethodDef array returned by finish outlives every Registry
        // type created from it.
        static MethodTable table;
        methods::add_schema_methods(table);
        methods::add_callback_methods(table);
        methods::add_compute_methods(table);
        methods::add_plan_methods(table);
        methods::add_permission_methods(table);
        methods::add_dialect_methods(table);
        methods::add_write_methods(table);
        methods::add_mutation_methods(table);
        methods::add_inject_methods(table);
        methods::add_query_methods(table);
        methods::add_result_methods(table);
        methods::add_introspect_methods(table);
        methods::add_federation_methods(table);
        return table.finish();
    }();
    return defs;
}

// Returns a new reference.
PyObject* registry_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
        PyErr_SetString(PyExc_TypeError, "Registry() takes no arguments");
        return nullptr;
    }
    allocfunc alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) return nullptr;
    // The state is constructed in the memory that alloc returned; without this, its members would
    // be raw memory when the first method runs.
    new (&reinterpret_cast<RegistryObject*>(self)->state) RegistryState();
    return self;
}

int registry_traverse(PyObject* self, visitproc visit, void* arg) {
    // Instances of a heap type hold a reference to their type, so the type is visited as well.
    Py_VISIT(Py_TYPE(self));
    return reinterpret_cast<RegistryObject*>(self)->state.callbacks.traverse(visit, arg);
}

int registry_clear(PyObject* self) {
    reinterpret_cast<RegistryObject*>(self)->state.callbacks.clear();
    return 0;
}

void registry_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Untracking comes first, so the collector cannot traverse the callback table while the state
    // is being destroyed.
    PyObject_GC_UnTrack(self);
    reinterpret_cast<RegistryObject*>(self)->state.~RegistryState();
    freefunc free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    // The type is released last, because the instance's reference kept it alive until free had
    // run.
    Py_DECREF(type);
}

}  // namespace

ModuleState& module_state_of(PyObject* self) noexcept {
    // Works because the type was created with PyType_FromModuleAndSpec, which links it to its
    // module.
    return *static_cast<ModuleState*>(PyType_GetModuleState(Py_TYPE(self)));
}

PyObject* create_registry_type(PyObject* module, const char* name, PyMethodDef* methods) {
    // The type copies its name and slots; only the method table must last.
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(registry_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(registry_dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(registry_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(registry_clear)},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>("Registry()\n--\n\n")},
        {0, nullptr},
    };
    PyType_Spec spec = {
        name,
        static_cast<int>(sizeof(RegistryObject)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    // The spec and slots can be locals, since the type copies them; only methods must stay alive.
    return PyType_FromModuleAndSpec(module, &spec, nullptr);
}

PyObject* create_registry_type(PyObject* module) {
    return create_registry_type(module, "quillmoor.Registry", registry_methods());
}

}  // namespace quillmoor::py
