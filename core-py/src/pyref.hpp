// Owning handles for Python references, and the marker thrown when a Python
// exception is pending.
#pragma once

#include <Python.h>

#include <utility>

namespace quillmoor::py {

// Thrown through C++ code when a Python exception has been set; the method
// boundary returns NULL to the interpreter, leaving the exception in place.
struct PythonError {};

// Owns one strong reference (or none). Move-only.
class Ref {
public:
    Ref() noexcept = default;
    // Takes over a new reference; throws PythonError for NULL.
    static Ref steal(PyObject* o) {
        if (o == nullptr) throw PythonError{};
        return Ref(o);
    }
    // Takes over a new reference that may be NULL.
    static Ref steal_or_null(PyObject* o) noexcept { return Ref(o); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject* o) noexcept { return Ref(Py_XNewRef(o)); }

    Ref(Ref&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).swap(*this);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(o_); }

    PyObject* get() const noexcept { return o_; }
    explicit operator bool() const noexcept { return o_ != nullptr; }
    // Hands the reference to the caller (for returning to the interpreter).
    PyObject* release() noexcept { return std::exchange(o_, nullptr); }
    void swap(Ref& other) noexcept { std::swap(o_, other.o_); }

private:
    explicit Ref(PyObject* o) noexcept : o_(o) {}
    PyObject* o_ = nullptr;
};

}  // namespace quillmoor::py
