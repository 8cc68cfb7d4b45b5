// Argument binding shared by every Registry method: a method declares its
// parameters, and the binder matches positional and keyword arguments with
// Python's own wording, converts each by the rule its parameter name carries,
// and calls the method body under the access guard.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "guard.hpp"
#include "json/value.hpp"
#include "pyref.hpp"

namespace quillmoor::py {

struct RegistryObject;

// How a parameter's value is taken; decided by the parameter's name.
enum class ParamKind : std::uint8_t {
    Text,      // str; None is a TypeError
    Integer,   // `now`: any object with __index__ within 64 bits; absent gives 0
    Flag,      // `probe_found`: a bool; None counts as absent
    Real,      // `total`: int or float as a double; None counts as absent
    Context,   // `ctx`: a JSON object, or no context at all
    Params,    // `params`: a JSON object; anything else is empty parameters
    Callback,  // `callback`: any object, kept as it is
    List,      // `items`, `ids`, `results`: a JSON array; anything else is empty;
               // its objects keep room for a member (see to_json)
    Json,      // any JSON value; absent differs from None (JSON null)
};

constexpr ParamKind kind_of(std::string_view name) {
    for (std::string_view text : {"gql", "model", "backend", "fn_ref", "name", "schema_name", "new_id"})
        if (name == text) return ParamKind::Text;
    if (name == "now") return ParamKind::Integer;
    if (name == "probe_found") return ParamKind::Flag;
    if (name == "total") return ParamKind::Real;
    if (name == "ctx") return ParamKind::Context;
    if (name == "params") return ParamKind::Params;
    if (name == "callback") return ParamKind::Callback;
    if (name == "items" || name == "ids" || name == "results") return ParamKind::List;
    return ParamKind::Json;
}

struct Param {
    constexpr Param(const char* n, bool req = true) : name(n), required(req), kind(kind_of(n)) {}
    const char* name;
    bool required;
    ParamKind kind;
};

inline constexpr std::size_t kMaxParams = 9;

// The converted arguments of one call, by parameter index.
class Args {
public:
    std::string_view text(std::size_t i) const;        // Text ("" for an absent new_id)
    std::int64_t integer(std::size_t i) const;         // Integer (0 when absent)
    std::optional<bool> flag(std::size_t i) const;     // Flag
    std::optional<double> real(std::size_t i) const;   // Real
    PyObject* object(std::size_t i) const;             // Callback (borrowed)
    // Json, Context, Params and List parameters; nullptr when absent (a
    // Context without a usable object is absent too). Params and List are
    // never absent: they fall back to {} and []. Each is converted when first
    // asked for, so a method converts its values in the order it needs them
    // (the model is looked up before the document is read, say); a failed
    // conversion throws PythonError.
    json::Value* json(std::size_t i);

private:
    friend class Binder;
    using Slot = std::variant<std::monostate, std::string_view, std::int64_t, bool, double,
                              json::Value, PyObject*>;
    const struct Method* method_ = nullptr;
    std::array<PyObject*, kMaxParams> raw_{};  // borrowed from the call
    std::array<bool, kMaxParams> converted_{};
    std::array<Slot, kMaxParams> slots_;
};

using MethodBody = Ref (*)(RegistryObject& self, Args& args);

struct Method {
    const char* name;
    Access access;
    std::span<const Param> params;
    const char* doc;  // the docstring after the signature block
    MethodBody body;
};

// Runs one call of `method`: binding, guard, conversions, body, result.
PyObject* call_method(PyObject* self, const Method& method, PyObject* const* args,
                      std::size_t nargsf, PyObject* kwnames) noexcept;

template <const Method& M>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return call_method(self, M, args, static_cast<std::size_t>(nargsf), kwnames);
}

// Collects the PyMethodDef table of the Registry class, with docstrings that
// start with each method's text signature.
class MethodTable {
public:
    template <const Method& M>
    void add() {
        add(M, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_entry<M>)));
    }
    PyMethodDef* finish();

private:
    void add(const Method& method, PyCFunction entry);
    std::vector<std::string> docs_;
    std::vector<PyMethodDef> defs_;
};

}  // namespace quillmoor::py
