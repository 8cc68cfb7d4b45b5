// The one place where failures of C++ code become Python exceptions.
#pragma once

#include <Python.h>

#include <string>

#include "error.hpp"
#include "pyref.hpp"

namespace quillmoor::py {

// A planner error made from an exception a Host callback raised: the
// RuntimeError the caller gets has that exception as its __cause__. Thrown
// and handled with the interpreter attached, like every Ref.
class CallbackError : public Error {
public:
    CallbackError(std::string message, Ref exception)
        : Error(std::move(message)), exception_(std::move(exception)) {}
    CallbackError(const CallbackError& other)
        : Error(other), exception_(Ref::borrow(other.exception_.get())) {}
    CallbackError& operator=(const CallbackError&) = delete;
    PyObject* exception() const noexcept { return exception_.get(); }

private:
    Ref exception_;
};

// Sets the Python exception for the C++ exception being handled: a planner
// error becomes RuntimeError with its message, a pending Python exception is
// left as it is, memory exhaustion becomes MemoryError, and anything else is
// a broken invariant (panic_type). Call only from a catch block.
void set_python_error_from_current_exception(PyObject* panic_type) noexcept;

// Adds the note "while processing '{name}'" to the pending exception.
void add_processing_note(const char* name) noexcept;

}  // namespace quillmoor::py
