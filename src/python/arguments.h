// Argument binding for the keyword-capable functions: every parameter required,
// passable by position or by keyword, and taking bytes.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "bytes/byte_view.h"
#include "python/python.h"

namespace vantrel::python {

// No function takes more parameters than this.
inline constexpr std::size_t kMaxParameters = 2;

template <std::size_t N>
struct Parameters {
    static_assert(1 <= N && N <= kMaxParameters,
                  "the missing-argument message is worded for 1 to kMaxParameters parameters");

    const char* function;               // the function's __name__
    std::array<const char*, N> names;   // in order
};

// Binds args and kwargs to the named parameters: slots, all null on entry, end
// holding a borrowed reference to the argument of each name. On failure sets TypeError (MemoryError
// when the interpreter has no memory for it) and returns false.
bool bind_arguments(const char* function, std::span<const char* const> names, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> slots);

// Binds the arguments and turns each into a byte view, in parameter order. On failure sets
// TypeError (MemoryError when the interpreter has no memory for it) and returns false.
bool bind_byte_arguments(const char* function, std::span<const char* const> names, PyObject* args,
                         PyObject* kwargs, std::span<ByteView> views);

template <std::size_t N>
bool bind_byte_arguments(const Parameters<N>& parameters, PyObject* args, PyObject* kwargs,
                         std::array<ByteView, N>& views) {
    return bind_byte_arguments(parameters.function, parameters.names, args, kwargs, views);
}

}  // namespace vantrel::python
