#include "python/results.h"

#include <cstring>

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

PyRef new_int(std::uint64_t value) {
    return checked(PyLong_FromUnsignedLongLong(value));
}

PyRef new_none() { return PyRef::borrow(Py_None); }

PyRef new_bool(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

PyRef new_list(std::size_t size) {
    return checked(PyList_New(static_cast<Py_ssize_t>(size)));
}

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
