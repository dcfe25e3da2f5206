// The module object: created once per process, in the first interpreter only.
#include <atomic>
#include <cstdint>

#include "python/boundary.h"
#include "python/functions.h"
#include "python/results.h"

namespace vantrel::python {
namespace {

constexpr const char* kVersion = "0.2.0";

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "vantrel",  // m_name
    "",         // m_doc: __doc__ is an empty str, not None
    0,          // m_size
    nullptr,    // m_methods: added one at a time, building __all__
    nullptr,    // m_slots: single-phase initialisation
    nullptr,    // m_traverse
    nullptr,    // m_clear
    nullptr,    // m_free
};

// The interpreter that first ran the init function; never reset.
std::atomic<std::int64_t> owner_interpreter{-1};

// One reference to the finished module, kept until the process ends.
PyObject* module_cache = nullptr;

bool claim_interpreter() {
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return false;
    std::int64_t expected = -1;
    if (!owner_interpreter.compare_exchange_strong(expected, current) && expected != current) {
        set_exception(PyExc_ImportError,
                      "vantrel does not support sub-interpreters: it can only be imported "
                      "in the interpreter that first imported it");
        return false;
    }
    return true;
}

// Binds name to value in the module and appends name to all, its __all__ list.
void set_public(PyObject* module, PyObject* all, PyObject* name, PyObject* value) {
    if (PyList_Append(all, name) != 0) fail_api_call();
    if (PyObject_SetAttr(module, name, value) != 0) throw PythonErrorSet{};
}

void register_function(PyObject* module, PyObject* module_name, PyObject* all, PyMethodDef* row) {
    PyRef function = PyRef::steal(PyCMethod_New(row, module, module_name, nullptr));
    if (!function) throw PythonErrorSet{};
    PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) throw PythonErrorSet{};
    set_public(module, all, name.get(), function.get());
}

PyRef create_module() {
    PyRef module = PyRef::steal(PyModule_Create2(&module_definition, PYTHON_ABI_VERSION));
    if (!module) throw PythonErrorSet{};
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module.get()));
    if (!module_name) throw PythonErrorSet{};
    const PyRef all = new_list(0);
    if (PyObject_SetAttrString(module.get(), "__all__", all.get()) != 0) throw PythonErrorSet{};
    for (PyMethodDef& row : function_rows()) {
        register_function(module.get(), module_name.get(), all.get(), &row);
    }
    set_public(module.get(), all.get(), new_str("__version__").get(), new_str(kVersion).get());
    return module;
}

PyObject* initialise() {
    if (!claim_interpreter()) return nullptr;
    if (module_cache == nullptr) {
        // Made before the module, not on the first failure: unpickling one in a
        // process where nothing has failed yet finds it through vantrel_failure.
        if (internal_failure_class() == nullptr) return nullptr;
        module_cache = create_module().release();
    }
    Py_INCREF(module_cache);
    return module_cache;
}

}  // namespace
}  // namespace vantrel::python

PyMODINIT_FUNC PyInit_vantrel() {
    return vantrel::python::call_boundary(vantrel::python::initialise);
}
