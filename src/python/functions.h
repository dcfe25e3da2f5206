// The module's functions, as registration rows in registration order.
#pragma once

#include <span>

#include "python/python.h"

namespace vantrel::python {

std::span<PyMethodDef> function_rows();

}  // namespace vantrel::python
