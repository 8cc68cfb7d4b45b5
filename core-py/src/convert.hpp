// Conversion between Python objects and the planner's JSON values.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "json/value.hpp"
#include "pyref.hpp"

namespace quillmoor::py {

// None, bool, int, float, str, list, tuple and dict (subclasses too), to any
// depth. Throws PythonError with a TypeError (or the exception raised by the
// object itself) set on failure; nothing partial is returned.
//
// Objects keep byte order, and a dict under a "$sort" key also remembers the
// order it was given in, which is the priority of its keys; with
// `members_keep_order` every dict directly inside `obj` does so too, since
// any member of a parameters dict may be a sort.
json::Value to_json(PyObject* obj, bool members_keep_order = false);

// Builds the Python form of a value. Dicts come in byte order except the
// value of a "$sort" key, which comes in the order it was given. Throws
// PythonError when the interpreter cannot allocate or the nesting is too
// deep.
Ref from_json(const json::Value& value);

// A list of str from UTF-8 texts.
Ref str_list(const std::vector<std::string>& texts);

}  // namespace quillmoor::py
