// Arguments are bound here by hand. CPython's own binders
// (PyArg_ParseTupleAndKeywords, Argument Clinic's helpers) cannot give the
// TypeError texts that this module must raise: they word each refusal their own
// way, and the wording changes between versions ("'zap' is an invalid keyword
// argument for verify()" on 3.9, "verify() got an unexpected keyword argument
// 'zap'" on 3.13), and they refuse a str where bytes are wanted with "verify()
// argument 'zip' must be bytes, not str".
#include "python/arguments.h"

#include <cassert>
#include <cstring>
#include <optional>

#include "python/boundary.h"
#include "python/py_ref.h"

namespace vantrel::python {
namespace {

// The index that no parameter has.
constexpr std::size_t kUnmatched = kMaxParameters;

// The index of the parameter whose name is the keyword's UTF-8 text, byte for
// byte, or kUnmatched; a keyword that has no UTF-8 form (a lone surrogate)
// matches none. Nothing, with the exception set, when encoding fails otherwise
// (MemoryError).
std::optional<std::size_t> find_parameter(std::span<const char* const> names, PyObject* keyword) {
    PyRef encoded = PyRef::steal(PyUnicode_AsUTF8String(keyword));
    if (!encoded) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return std::nullopt;
        PyErr_Clear();
        return kUnmatched;
    }
    const char* text = PyBytes_AsString(encoded.get());
    const auto length = static_cast<std::size_t>(PyBytes_Size(encoded.get()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::strlen(names[i]) == length && std::memcmp(names[i], text, length) == 0) return i;
    }
    return kUnmatched;
}

bool raise_unexpected_keyword(const char* function, PyObject* keyword) {
    // Shown as text, with each byte of an unencodable surrogate as U+FFFD.
    PyRef encoded = PyRef::steal(PyUnicode_AsEncodedString(keyword, "utf-8", "surrogatepass"));
    if (!encoded) return false;
    PyRef shown = PyRef::steal(PyUnicode_DecodeUTF8(PyBytes_AsString(encoded.get()),
                                                    PyBytes_Size(encoded.get()), "replace"));
    if (!shown) return false;
    set_exception(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function,
                  shown.get());
    return false;
}

bool bind_keywords(const char* function, std::span<const char* const> names, PyObject* kwargs,
                   std::span<PyObject*> slots) {
    Py_ssize_t position = 0;
    PyObject* keyword = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &keyword, &value)) {
        if (!PyUnicode_Check(keyword)) {
            set_exception(PyExc_TypeError, "keywords must be strings");
            return false;
        }
        const auto index = find_parameter(names, keyword);
        if (!index) return false;
        if (*index == kUnmatched) return raise_unexpected_keyword(function, keyword);
        if (slots[*index] != nullptr) {
            set_exception(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                          names[*index]);
            return false;
        }
        slots[*index] = value;
    }
    return true;
}

// The message names each missing argument, for as many as kMaxParameters.
static_assert(kMaxParameters == 2,
              "check_required words the message for one and for two missing arguments");

bool check_required(const char* function, std::span<const char* const> names,
                    std::span<PyObject* const> slots) {
    std::array<const char*, kMaxParameters> missing{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (slots[i] == nullptr) missing[count++] = names[i];
    }
    if (count == 1) {
        set_exception(PyExc_TypeError, "%s() missing 1 required positional argument: '%s'",
                      function, missing[0]);
    } else if (count == 2) {
        set_exception(PyExc_TypeError,
                      "%s() missing 2 required positional arguments: '%s' and '%s'", function,
                      missing[0], missing[1]);
    }
    return count == 0;
}

void raise_not_bytes(PyObject* argument, const char* parameter) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(argument));
    PyRef qualname = PyRef::steal(PyObject_GetAttrString(type, "__qualname__"));
    // Want of memory is not the argument's fault: it propagates as it is.
    if (!qualname && PyErr_ExceptionMatches(PyExc_MemoryError)) return;
    if (qualname && PyUnicode_Check(qualname.get())) {
        set_exception(PyExc_TypeError,
                      "argument '%s': '%U' object cannot be converted to 'PyBytes'", parameter,
                      qualname.get());
    } else {
        PyErr_Clear();
        set_exception(PyExc_TypeError,
                      "argument '%s': '<failed to extract type name>' object cannot be converted "
                      "to 'PyBytes'",
                      parameter);
    }
}

// A view of a bytes object's storage, or of a bytes subclass instance's, whatever
// methods the subclass overrides. No buffer protocol: bytearray and memoryview fail.
std::optional<ByteView> as_byte_view(PyObject* argument, const char* parameter) {
    if ((PyType_GetFlags(Py_TYPE(argument)) & Py_TPFLAGS_BYTES_SUBCLASS) == 0) {
        raise_not_bytes(argument, parameter);
        return std::nullopt;
    }
    const char* data = PyBytes_AsString(argument);
    const Py_ssize_t size = PyBytes_Size(argument);
    if (data == nullptr || size < 0) return std::nullopt;
    return ByteView(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

}  // namespace

bool bind_arguments(const char* function, std::span<const char* const> names, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> slots) {
    assert(names.size() <= kMaxParameters && names.size() == slots.size());
    const Py_ssize_t given = PyTuple_Size(args);
    if (given < 0) return false;
    const auto positional = static_cast<std::size_t>(given);
    if (positional > names.size()) {
        set_exception(PyExc_TypeError, "%s() takes %zu positional arguments but %zd were given",
                      function, names.size(), given);
        return false;
    }
    for (std::size_t i = 0; i < positional; ++i) {
        slots[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
    }
    if (kwargs != nullptr && !bind_keywords(function, names, kwargs, slots)) return false;
    return check_required(function, names, slots);
}

bool bind_byte_arguments(const char* function, std::span<const char* const> names, PyObject* args,
                         PyObject* kwargs, std::span<ByteView> views) {
    assert(names.size() == views.size());
    std::array<PyObject*, kMaxParameters> storage{};
    const std::span<PyObject*> slots(storage.data(), names.size());
    if (!bind_arguments(function, names, args, kwargs, slots)) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto view = as_byte_view(slots[i], names[i]);
        if (!view) return false;
        views[i] = *view;
    }
    return true;
}

}  // namespace vantrel::python
