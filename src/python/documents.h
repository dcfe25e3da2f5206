// A planned document as the new bytes object that a call returns.
#pragma once

#include "binding/manifest.h"
#include "python/py_ref.h"

namespace vantrel::python {

// Allocated at the planned size and written once, in place. When the interpreter
// has no memory for it, the call raises MemoryError.
PyRef new_document(const binding::PlannedDocument& document);

}  // namespace vantrel::python
