#include "python/results.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "python/boundary.h"

namespace vantrel::python {
namespace {

PyRef checked(PyObject* created) {
    if (created == nullptr) fail_api_call();
    return PyRef::steal(created);
}

}  // namespace

PyRef new_bytes(ByteView bytes) {
    return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<Py_ssize_t>(bytes.size())));
}

PyRef new_str(std::string_view utf8) {
    return checked(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

PyRef new_int(std::uint64_t value) { return checked(PyLong_FromUnsignedLongLong(value)); }

PyRef new_none() { return PyRef::borrow(Py_None); }

PyRef new_bool(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

PyRef new_list(std::size_t size) { return checked(PyList_New(static_cast<Py_ssize_t>(size))); }

void list_set(const PyRef& list, std::size_t index, PyRef item) {
    // Steals the item, even when it fails.
    if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(index), item.release()) != 0) {
        throw PythonErrorSet{};
    }
}

PyRef new_dict() { return checked(PyDict_New()); }

void dict_set(const PyRef& dict, const char* key, const PyRef& value) {
    PyRef key_object = new_str(std::string_view(key, std::strlen(key)));
    if (PyDict_SetItem(dict.get(), key_object.get(), value.get()) != 0) throw PythonErrorSet{};
}

namespace detail {

UnwrittenBytes new_unwritten_bytes(std::uint64_t size) {
    // Size 0 would give the interpreter's shared empty object, which must not be
    // written; every archive has at least its 22-byte end record.
    assert(size > 0);
    PyObject* created = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (created == nullptr) {
        // This object is the rebuild's output buffer, the one large allocation
        // of the call: when the interpreter has no memory for it, the caller
        // sees MemoryError, not an internal failure.
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw PythonErrorSet{};
        fail_api_call();
    }
    PyRef object = PyRef::steal(created);
    char* storage = PyBytes_AsString(object.get());
    if (storage == nullptr) fail_api_call();
    return {std::move(object), std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(storage),
                                                       static_cast<std::size_t>(size))};
}

PyRef new_empty_tuple(std::size_t size) {
    return checked(PyTuple_New(static_cast<Py_ssize_t>(size)));
}

void tuple_set(const PyRef& tuple, std::size_t index, PyRef item) {
    if (PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(index), item.release()) != 0) {
        throw PythonErrorSet{};
    }
}

}  // namespace detail
}  // namespace vantrel::python
