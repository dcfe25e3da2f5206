// Entry points generated from a body and its parameters, and the registration
// rows that name them.
#pragma once

#include <array>
#include <tuple>

#include "python/arguments.h"
#include "python/boundary.h"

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

template <auto Body>
PyMethodDef noargs_row(const char* name, const char* doc) {
    return {name, noargs_entry<Body>, METH_NOARGS, doc};
}

}  // namespace vantrel::python
