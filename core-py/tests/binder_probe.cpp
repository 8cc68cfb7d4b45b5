// quillmoor_probe: a test-only module whose Probe class (a Registry with other
// methods) hands back what the argument binder made of each kind of
// parameter, so every conversion can be checked from Python before the
// planner methods that use it exist.
#include <Python.h>

#include <stdexcept>

#include "binder.hpp"
#include "convert.hpp"
#include "registry.hpp"

namespace quillmoor::py::probe {

namespace {

constexpr Param kScalarParams[] = {
    {"gql"}, {"new_id", false}, {"now", false}, {"probe_found", false}, {"total", false}};
constexpr Param kStructuredParams[] = {
    {"items"}, {"ctx", false}, {"params", false}, {"data", false}, {"ids", false}};
constexpr Param kCallbackParams[] = {{"fn_ref"}, {"callback"}};

Ref optional_bool(std::optional<bool> v) {
    return Ref::borrow(!v ? Py_None : (*v ? Py_True : Py_False));
}

// Returns (gql, new_id, now, probe_found, total), None for absent values.
Ref scalars(RegistryObject&, Args& args) {
    const std::optional<double> total = args.real(4);
    Ref total_obj = total ? Ref::steal(PyFloat_FromDouble(*total)) : Ref::borrow(Py_None);
    Ref gql = from_json(json::Value(args.text(0)));
    Ref new_id = from_json(json::Value(args.text(1)));
    Ref now = Ref::steal(PyLong_FromLongLong(args.integer(2)));
    Ref found = optional_bool(args.flag(3));
    return Ref::steal(PyTuple_Pack(5, gql.get(), new_id.get(), now.get(), found.get(), total_obj.get()));
}

// Returns a dict of the converted values; "<absent>" marks a missing one.
Ref structured(RegistryObject&, Args& args) {
    json::Object out;
    const char* names[] = {"items", "ctx", "params", "data", "ids"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const json::Value* v = args.json(i);
        out.set(names[i], v ? *v : json::Value("<absent>"));
    }
    return from_json(json::Value(std::move(out)));
}

// Returns the callback object itself.
Ref callback(RegistryObject&, Args& args) { return Ref::borrow(args.object(1)); }

// Breaks an invariant, the way a planner bug would surface.
Ref panic(RegistryObject&, Args&) { throw std::logic_error("index out of step"); }

constexpr Method kScalars{"scalars", Access::Shared, kScalarParams, "", scalars};
constexpr Method kStructured{"structured", Access::Shared, kStructuredParams, "", structured};
constexpr Method kCallback{"callback", Access::Shared, kCallbackParams, "", callback};
constexpr Method kPanic{"panic", Access::Shared, {}, "", panic};

PyMethodDef* probe_methods() {
    static PyMethodDef* defs = [] {
        static MethodTable table;
        table.add<kScalars>();
        table.add<kStructured>();
        table.add<kCallback>();
        table.add<kPanic>();
        return table.finish();
    }();
    return defs;
}

ModuleState& state_of(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

int probe_exec(PyObject* module) {
    ModuleState& state = state_of(module);
    state.panic_type = PyErr_NewException("quillmoor_probe.PanicException", PyExc_BaseException, nullptr);
    if (state.panic_type == nullptr) return -1;
    state.registry_type = create_registry_type(module, "quillmoor_probe.Probe", probe_methods());
    if (state.registry_type == nullptr) return -1;
    return PyModule_AddObjectRef(module, "Probe", state.registry_type);
}

int probe_clear(PyObject* module) {
    Py_CLEAR(state_of(module).registry_type);
    Py_CLEAR(state_of(module).panic_type);
    return 0;
}

int probe_traverse(PyObject* module, visitproc visit, void* arg) {
    Py_VISIT(state_of(module).registry_type);
    Py_VISIT(state_of(module).panic_type);
    return 0;
}

void probe_free(void* module) { probe_clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot probe_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(probe_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef probe_def = {
    PyModuleDef_HEAD_INIT, "quillmoor_probe", "", sizeof(ModuleState), nullptr,
    probe_slots,           probe_traverse,    probe_clear, probe_free,
};

}  // namespace

}  // namespace quillmoor::py::probe

PyMODINIT_FUNC PyInit_quillmoor_probe() { return PyModuleDef_Init(&quillmoor::py::probe::probe_def); }
