// verify's report as the dict that both modules return.
#pragma once

#include "binding/manifest.h"
#include "python/py_ref.h"

namespace vantrel::python {

// A new dict with "has_manifest", "manifest_len" and "is_valid_zip", in that order.
PyRef new_structural_report(const binding::StructuralReport& report);

}  // namespace vantrel::python
