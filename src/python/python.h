// The interpreter's API as this module uses it: the stable ABI of CPython 3.9.
#pragma once

#if !defined(Py_LIMITED_API) || Py_LIMITED_API != 0x03090000
#error "vantrel is built against the stable ABI of CPython 3.9: Py_LIMITED_API=0x03090000"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>
