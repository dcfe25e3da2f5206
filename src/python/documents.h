// A planned document as the new bytes object that a call returns.
#pragma once

#include "binding/manifest.h"
#include "python/py_ref.h"

namespace vantrel::python {

// Allocated at the planned size and written once, in place. When the interpreter
// has no memory for it, the call raises MemoryError.
PyRef new_document(const binding::PlannedDocument& document);

// The document as the tuple (kept, tail): how many leading bytes of the input it
// keeps as they are, an int, and the bytes that follow them, a new bytes object
// (empty when nothing follows). When the interpreter has no memory for the tail,
// the call raises MemoryError.
PyRef new_kept_and_tail(const binding::PlannedDocument& document);

}  // namespace vantrel::python
