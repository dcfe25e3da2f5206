#include "python/boundary.h"

#include <string>
#include <variant>

namespace vantrel::python {
namespace {

PyDoc_STRVAR(internal_failure_doc,
             "vantrel's native code failed internally. This is a fault in vantrel,\n"
             "not in the document it was given; like SystemExit it derives from\n"
             "BaseException, so `except Exception` does not catch it.");

// Written once, with the interpreter lock held, and kept until the process ends.
PyObject* internal_failure = nullptr;

PyRef set_value_error(std::string_view text) {
    PyRef text_object = PyRef::steal(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!text_object) return {};
    PyErr_SetObject(PyExc_ValueError, text_object.get());
    return {};
}

}  // namespace

PyRef map_err(Error error) { return set_value_error(message(error)); }

PyRef map_err(const HashingFailure& failure) {
    if (const Error* error = std::get_if<Error>(&failure)) return map_err(*error);
    return set_value_error(message(std::get<Refusal>(failure)));
}

PyObject* internal_failure_class() noexcept {
    if (internal_failure != nullptr) return internal_failure;
    PyObject* made = PyErr_NewExceptionWithDoc("vantrel_failure.InternalFailure",
                                               internal_failure_doc, PyExc_BaseException, nullptr);
    if (made == nullptr) return nullptr;
    // Making a class allocates, and a collection may then run finalisers that
    // import the module, which makes the class too: the first one made stays.
    if (internal_failure == nullptr) {
        internal_failure = made;
    } else {
        Py_DECREF(made);
    }
    return internal_failure;
}

PyObject* adopt_internal_failure_class() noexcept {
    if (internal_failure != nullptr) return internal_failure;
    PyRef home = PyRef::steal(PyImport_ImportModule("vantrel_failure"));
    if (!home) return nullptr;
    PyObject* found = PyObject_GetAttrString(home.get(), "InternalFailure");
    if (found == nullptr) return nullptr;
    // The import ran Python code, which may have imported this module and
    // adopted the class meanwhile: the slot is written once.
    if (internal_failure == nullptr) {
        internal_failure = found;
    } else {
        Py_DECREF(found);
    }
    return internal_failure;
}

void raise_internal_failure(const char* message) noexcept {
    PyObject* type = internal_failure_class();
    if (type == nullptr) return;
    PyRef text = PyRef::steal(PyUnicode_FromString(message));
    if (!text) return;
    PyErr_SetObject(type, text.get());
}

void fail_api_call() {
    PyErr_Print();
    throw InternalFailure("Python API call failed");
}

}  // namespace vantrel::python
