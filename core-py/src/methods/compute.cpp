// apply_write_defaults: defaults and synchronous computed fields of a document.
#include "methods/methods.hpp"

namespace quillmoor::py::methods {

void add_compute_methods(MethodTable&) {}

}  // namespace quillmoor::py::methods
