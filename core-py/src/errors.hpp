// The one place where failures of C++ code become Python exceptions.
#pragma once

#include <Python.h>

namespace quillmoor::py {

// Sets the Python exception for the C++ exception being handled: a planner
// error becomes RuntimeError with its message, a pending Python exception is
// left as it is, memory exhaustion becomes MemoryError, and anything else is
// a broken invariant (panic_type). Call only from a catch block.
void set_python_error_from_current_exception(PyObject* panic_type) noexcept;

// Adds the note "while processing '{name}'" to the pending exception.
void add_processing_note(const char* name) noexcept;

}  // namespace quillmoor::py
