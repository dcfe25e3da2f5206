// The buffer protocol entered the stable ABI in CPython 3.11, and this module is
// built for 3.9's (Py_LIMITED_API=0x03090000), whose headers declare neither
// Py_buffer nor PyObject_GetBuffer. Two ways were open:
// - Declaring the three functions here and calling them as imports. The module
//   would then import symbols that 3.9's stable ABI does not list: abi3audit
//   refuses the wheel, and on Windows python3.dll of 3.9 and 3.10 does not
//   export them, so the module would not even load there.
// - Looking them up by name when a call needs them (interpreter_functions.h),
//   which is what is done. The module imports nothing beyond 3.9's stable ABI;
//   a bytes argument never needs the lookup. Every CPython since 3.0 exports
//   these functions, with the same Py_buffer as 3.11 froze (3.9 and 3.10's
//   headers declare it field for field as ExportedBuffer does, and a released
//   version does not change its ABI), so the lookup serves 3.9 and 3.10 as well
//   as 3.11 and later: one behaviour on every interpreter. Where an embedding
//   hides them from the loader, every object but bytes is refused with a
//   TypeError that says so.
// The lookup is made on each call that takes another buffer than bytes, and
// nothing is kept; it costs far less than reading the archive.
#include "python/buffers.h"

#include "python/boundary.h"
#include "python/interpreter_functions.h"
#include "python/py_ref.h"

#if defined(Py_LIMITED_API) && Py_LIMITED_API + 0 >= 0x030b0000
#include <cstddef>
static_assert(sizeof(vantrel::python::ExportedBuffer) == sizeof(Py_buffer));
static_assert(offsetof(vantrel::python::ExportedBuffer, len) == offsetof(Py_buffer, len));
static_assert(offsetof(vantrel::python::ExportedBuffer, suboffsets) ==
              offsetof(Py_buffer, suboffsets));
#endif

namespace vantrel::python {
namespace {

// PyBUF_FULL_RO: strides, suboffsets and the format may all be given, so that an
// exporter of any shape hands its buffer over and the test of contiguity below
// says why it is refused, rather than the exporter's BufferError. Whether the
// bytes may be written is read from the buffer's readonly field, which an
// exporter sets truly whatever was asked.
constexpr int kBufferFlags = 0x0100 | 0x0018 | 0x0004;  // INDIRECT | STRIDES | FORMAT

using CheckBuffer = int (*)(PyObject*);
using GetBuffer = int (*)(PyObject*, ExportedBuffer*, int);
using ReleaseBuffer = void (*)(ExportedBuffer*);

// The interpreter's functions of the buffer protocol, all three or none.
struct BufferFunctions {
    CheckBuffer check;
    GetBuffer get;
    ReleaseBuffer release;
};

bool find_buffer_functions(BufferFunctions& functions) {
    functions = {
        .check = reinterpret_cast<CheckBuffer>(find_interpreter_function("PyObject_CheckBuffer")),
        .get = reinterpret_cast<GetBuffer>(find_interpreter_function("PyObject_GetBuffer")),
        .release = reinterpret_cast<ReleaseBuffer>(find_interpreter_function("PyBuffer_Release")),
    };
    return functions.check != nullptr && functions.get != nullptr && functions.release != nullptr;
}

bool is_bytes(PyObject* argument) {
    return (PyType_GetFlags(Py_TYPE(argument)) & Py_TPFLAGS_BYTES_SUBCLASS) != 0;
}

// The text of the argument type's __qualname__, or "<failed to extract type
// name>"; null with MemoryError set when the interpreter has no memory for it.
PyRef type_name(PyObject* argument) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(argument));
    PyRef qualname = PyRef::steal(PyObject_GetAttrString(type, "__qualname__"));
    if (!qualname && PyErr_ExceptionMatches(PyExc_MemoryError)) return {};
    if (qualname && PyUnicode_Check(qualname.get())) return qualname;
    PyErr_Clear();
    return PyRef::steal(PyUnicode_FromString("<failed to extract type name>"));
}

// Sets TypeError with format, whose two arguments are the parameter's name and
// the argument type's name. Returns false.
bool refuse(PyObject* argument, const char* parameter, const char* format) {
    const PyRef name = type_name(argument);
    if (name) set_exception(PyExc_TypeError, format, parameter, name.get());
    return false;
}

// As the interpreter tests it (PyBuffer_IsContiguous with 'C'): no suboffsets,
// and each dimension's stride the size of one step of the next one in.
bool is_c_contiguous(const ExportedBuffer& buffer) {
    if (buffer.suboffsets != nullptr) return false;
    if (buffer.len == 0 || buffer.strides == nullptr) return true;
    Py_ssize_t step = buffer.itemsize;
    for (int i = buffer.ndim - 1; i >= 0; --i) {
        if (buffer.shape[i] > 1 && buffer.strides[i] != step) return false;
        step *= buffer.shape[i];
    }
    return true;
}

}  // namespace

BufferArgument::~BufferArgument() {
    if (release_ != nullptr) release_(&exported_);
}

bool BufferArgument::acquire(PyObject* argument, const char* parameter, Access access) {
    if (!is_bytes(argument)) return export_buffer(argument, parameter, access);
    if (access == Access::Write) {
        return refuse(argument, parameter,
                      "argument '%s': '%U' object is read-only: a writable buffer is required");
    }
    const char* data = PyBytes_AsString(argument);
    const Py_ssize_t size = PyBytes_Size(argument);
    if (data == nullptr || size < 0) return false;
    view_ = ByteView(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
    return true;
}

bool BufferArgument::export_buffer(PyObject* argument, const char* parameter, Access access) {
    BufferFunctions functions{};
    if (!find_buffer_functions(functions)) {
        return refuse(argument, parameter,
                      "argument '%s': '%U' object cannot be read: this interpreter does not "
                      "offer the buffer protocol to extension modules, only bytes are taken");
    }
    if (functions.check(argument) == 0) {
        return refuse(argument, parameter,
                      "argument '%s': a bytes-like object is required, not '%U'");
    }
    if (functions.get(argument, &exported_, kBufferFlags) != 0) return false;
    release_ = functions.release;
    if (!is_c_contiguous(exported_)) {
        return refuse(argument, parameter,
                      "argument '%s': '%U' object is not C-contiguous: its bytes are read as "
                      "one run, in order");
    }
    if (access == Access::Write && exported_.readonly != 0) {
        return refuse(argument, parameter,
                      "argument '%s': '%U' object is read-only: a writable buffer is required");
    }
    auto* data = static_cast<std::uint8_t*>(exported_.buf);
    const auto size = static_cast<std::size_t>(exported_.len);
    view_ = ByteView(data, size);
    if (access == Access::Write) writable_ = std::span<std::uint8_t>(data, size);
    return true;
}

}  // namespace vantrel::python
