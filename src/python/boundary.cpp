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
    if (internal_failure == nullptr) {
        internal_failure = PyErr_NewExceptionWithDoc(
            "vantrel_failure.InternalFailure", internal_failure_doc, PyExc_BaseException, nullptr);
    }
    return internal_failure;
}

PyObject* hand_over_internal_failure_class() noexcept {
    PyObject* made = internal_failure_class();
    if (made == nullptr) return nullptr;
    // vantrel_failure imports nothing when it is loaded, so this does not come
    // back here: it imports vantrel only when InternalFailure is asked of it
    // before vantrel has set it.
    PyRef home = PyRef::steal(PyImport_ImportModule("vantrel_failure"));
    if (!home || PyObject_SetAttrString(home.get(), "InternalFailure", made) != 0) return nullptr;
    return made;
}

PyObject* adopt_internal_failure_class() noexcept {
    if (internal_failure == nullptr) {
        PyRef home = PyRef::steal(PyImport_ImportModule("vantrel_failure"));
        if (!home) return nullptr;
        internal_failure = PyObject_GetAttrString(home.get(), "InternalFailure");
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
