/*
 * Turns the C++ exception being handled into a pending Python exception, and adds a note to an
 * exception already pending. The converter rethrows inside its own try and matches from most
 * specific to least, so CallbackError is caught before the Error it derives from.
 * add_processing_note takes the pending exception out, annotates it and puts the same object back.
 */
#include "errors.hpp"

#include <exception>
#include <new>

#include "error.hpp"
#include "pyref.hpp"

namespace quillmoor::py {

void set_python_error_from_current_exception(PyObject* panic_type) noexcept {
    if (panic_type == nullptr) panic_type = PyExc_SystemError;
    try {
        // Rethrowing the exception in flight is why this may only run inside a catch block.
        throw;
    } catch (const PythonError&) {
        // A PythonError means the exception is normally already set; only if none is pending is a
        // placeholder raised, so the caller never reports failure without one.
        if (!PyErr_Occurred())
            PyErr_SetString(panic_type,
                            "a failure was reported without an exception");
    } catch (const CallbackError& e) {
        const std::string& m = e.message();
        Ref text = Ref::steal_or_null(
            PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "replace"));
        Ref error = text ? Ref::steal_or_null(PyObject_CallOneArg(PyExc_RuntimeError, text.get()))
                         : Ref();
        if (!error) return;  // the failure to build it is pending instead
        // Py_NewRef supplies the reference SetCause steals, so the CallbackError keeps its own.
        PyException_SetCause(error.get(), Py_NewRef(e.exception()));
        PyErr_SetRaisedException(error.release());
    } catch (const Error& e) {
        const std::string& m = e.message();
        Ref text = Ref::steal_or_null(
            PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "replace"));
        if (text) PyErr_SetObject(PyExc_RuntimeError, text.get());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(panic_type, e.what());
    } catch (...) {
        PyErr_SetString(panic_type, "unknown failure");
    }
}

void add_processing_note(const char* name) noexcept {
    // Taking the exception clears the indicator so add_note can be called; with nothing pending
    // there is nothing to annotate.
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr) return;
    Ref note = Ref::steal_or_null(PyUnicode_FromFormat("while processing '%s'", name));
    if (note) {
        Ref r = Ref::steal_or_null(PyObject_CallMethod(exc, "add_note", "O", note.get()));
        // Any failure while adding the note is cleared, so the original exception is the one
        // restored.
        if (!r) PyErr_Clear();
    } else {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(exc);
}

}  // namespace quillmoor::py
