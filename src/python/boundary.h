// The call boundary around every entry point, and the ways a call fails.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>

#include "error/error.h"
#include "python/py_ref.h"

namespace vantrel::python {

// Native code cannot go on. The boundary raises the internal-failure exception
// with what() as its message.
class InternalFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A Python exception is already set; the boundary only returns null.
struct PythonErrorSet {};

// Sets an exception of the given type whose one argument is the text that
// PyUnicode_FromFormat makes of format and args. When the text cannot be made,
// the exception that its making set (MemoryError) stays set; CPython 3.9 and
// 3.10's PyErr_Format would set the type without an argument instead.
template <class... Args>
void set_exception(PyObject* type, const char* format, Args... args) noexcept {
    PyRef text = PyRef::steal(PyUnicode_FromFormat(format, args...));
    if (text) PyErr_SetObject(type, text.get());
}

// Sets ValueError carrying the error's message and returns nothing.
PyRef map_err(Error error);
// The same for hashed_ranges' failures: an Error, or a refusal with its offset.
PyRef map_err(const HashingFailure& failure);

// The internal-failure exception class. vantrel's initialisation makes it before
// its module, importing nothing: the class is handed over the other way, since
// vantrel_failure, the pure-Python module that hands it out by name, takes it
// itself from among BaseException's subclasses once it has imported vantrel.
// An import of vantrel therefore runs no Python code, and no state of
// vantrel_failure (missing, failing, replaced in sys.modules, removed from it)
// can make it fail. vantrel_c2pa's initialisation adopts the class from
// vantrel_failure, so it exists from the first import on and is kept until the
// process ends. It names itself vantrel_failure.InternalFailure, so that pickle
// finds it.

// Makes the class when it is not made yet; null with the creation's exception
// (MemoryError) set when it cannot be made. vantrel's initialisation calls it.
PyObject* internal_failure_class() noexcept;

// For a second module of the package: takes the class that vantrel made, from
// vantrel_failure, so that one class stands for every internal failure and
// pickles by one name. Null with the import's exception set when it fails.
PyObject* adopt_internal_failure_class() noexcept;

// Sets the internal-failure exception. When the class or the message cannot be
// created, the exception their creation set (MemoryError) stays set instead.
void raise_internal_failure(const char* message) noexcept;

// An interpreter call that should have created an object returned null: the
// pending exception is printed (and so cleared), and the call fails internally.
[[noreturn]] void fail_api_call();

// Turns whatever body does into a new reference, or null with an exception set.
// No C++ exception leaves it.
template <class Body>
PyObject* call_boundary(Body&& body) noexcept {
    try {
        PyObject* result = body();
        if (result == nullptr && !PyErr_Occurred()) {
            set_exception(PyExc_SystemError, "attempted to fetch exception but none was set");
        }
        return result;
    } catch (const PythonErrorSet&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& failure) {
        // InternalFailure among them.
        raise_internal_failure(failure.what());
    } catch (...) {
        raise_internal_failure("unknown exception in native code");
    }
    return nullptr;
}

}  // namespace vantrel::python
