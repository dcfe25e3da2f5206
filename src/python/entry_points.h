// Entry points generated from a body and its parameters, and the registration
// rows that name them.
#pragma once

#include <array>
#include <tuple>

#include "python/arguments.h"
#include "python/boundary.h"
#include "python/buffers.h"

namespace vantrel::python {

// A keyword-capable entry point: binds the arguments to byte views, runs
// Body(views...) and hands its result to the interpreter.
template <auto Body, const auto& Params>
PyObject* keyword_entry(PyObject* /*module*/, PyObject* args, PyObject* kwargs) noexcept {
    return call_boundary([&]() -> PyObject* {
        std::array<ByteView, Params.names.size()> views{};
        if (!bind_byte_arguments(Params, args, kwargs, views)) return nullptr;
        return std::apply(Body, views).release();
    });
}

// The same for parameters that take any contiguous buffer: runs
// Body(buffers...) on BufferArguments that hold every buffer exported until it
// has returned and its result is made.
template <auto Body, const auto& Params>
PyObject* buffer_entry(PyObject* /*module*/, PyObject* args, PyObject* kwargs) noexcept {
    return call_boundary([&]() -> PyObject* {
        constexpr std::size_t count = Params.names.size();
        std::array<PyObject*, count> slots{};
        if (!bind_arguments(Params.function, Params.names, args, kwargs, slots)) return nullptr;
        std::array<BufferArgument, count> buffers;
        for (std::size_t i = 0; i < count; ++i) {
            if (!buffers[i].acquire(slots[i], Params.names[i], Params.access[i])) return nullptr;
        }
        return std::apply(Body, buffers).release();
    });
}

template <auto Body>
PyObject* noargs_entry(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return call_boundary([]() -> PyObject* { return Body().release(); });
}

template <auto Body, const auto& Params>
PyMethodDef keyword_row(const char* doc) {
    PyCFunctionWithKeywords entry = keyword_entry<Body, Params>;
    return {Params.function, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
            METH_VARARGS | METH_KEYWORDS, doc};
}

template <auto Body, const auto& Params>
PyMethodDef buffer_row(const char* doc) {
    PyCFunctionWithKeywords entry = buffer_entry<Body, Params>;
    return {Params.function, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
            METH_VARARGS | METH_KEYWORDS, doc};
}

template <auto Body>
PyMethodDef noargs_row(const char* name, const char* doc) {
    return {name, noargs_entry<Body>, METH_NOARGS, doc};
}

}  // namespace vantrel::python
