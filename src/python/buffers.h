// Byte arguments that may be any contiguous buffer, for vantrel_c2pa: a bytes
// object's storage as it is, or the buffer that another object exports (a
// bytearray, a memoryview, an mmap), held for the length of the call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bytes/byte_view.h"
#include "python/python.h"

namespace vantrel::python {

// How a call uses a parameter's bytes: reads them, or writes into them in place.
enum class Access : std::uint8_t { Read, Write };

template <std::size_t N>
struct BufferParameters {
    const char* function;              // the function's __name__
    std::array<const char*, N> names;  // in order
    std::array<Access, N> access;      // of each parameter
};

// The interpreter's Py_buffer, field for field. The stable ABI fixes this layout
// from CPython 3.11 on, and 3.9 and 3.10 declare the very same struct (in
// cpython/object.h), so one definition serves every interpreter that the wheel
// loads into. The headers hide it below a Py_LIMITED_API of 3.11.
struct ExportedBuffer {
    void* buf;
    PyObject* obj;  // the exporter, a strong reference until the release
    Py_ssize_t len;
    Py_ssize_t itemsize;
    int readonly;
    int ndim;
    char* format;
    Py_ssize_t* shape;
    Py_ssize_t* strides;
    Py_ssize_t* suboffsets;
    void* internal;
};

// One argument's bytes. A bytes object (or an instance of a bytes subclass)
// is read through its storage, without the buffer protocol, as vantrel reads
// it. Any other object is asked for its buffer, which it exports until this is
// destroyed: while it is exported a bytearray cannot be resized and an mmap
// cannot be closed, so the bytes stay where they are for the whole call, even
// when an exporter of a later argument runs Python code.
class BufferArgument {
public:
    BufferArgument() = default;
    BufferArgument(const BufferArgument&) = delete;
    BufferArgument& operator=(const BufferArgument&) = delete;
    ~BufferArgument();

    // Takes argument's bytes for parameter. False with the exception set: a
    // TypeError when it offers no buffer, when its buffer is not C-contiguous
    // or, for Access::Write, when its buffer is read-only; the exporter's own
    // exception when it refuses to export.
    bool acquire(PyObject* argument, const char* parameter, Access access);

    ByteView view() const noexcept { return view_; }
    // The same bytes, to write into; empty unless acquired for Access::Write.
    std::span<std::uint8_t> writable() const noexcept { return writable_; }

private:
    bool export_buffer(PyObject* argument, const char* parameter, Access access);

    ExportedBuffer exported_{};
    void (*release_)(ExportedBuffer*) = nullptr;  // set while a buffer is exported
    ByteView view_;
    std::span<std::uint8_t> writable_;
};

}  // namespace vantrel::python
