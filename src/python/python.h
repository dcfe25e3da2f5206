// The interpreter's API as this module uses it: CPython's stable ABI, at the
// version that the build names in Py_LIMITED_API.
#pragma once

#ifndef Py_LIMITED_API
#error "vantrel is built against CPython's stable ABI: the build defines Py_LIMITED_API"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>
