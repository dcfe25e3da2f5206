#include "python/single_phase_module.h"

#include "python/boundary.h"
#include "python/results.h"

namespace vantrel::python {
namespace {

// Binds name to value in the module and appends name to all, its __all__ list.
void set_public(PyObject* module, PyObject* all, PyObject* name, PyObject* value) {
    if (PyList_Append(all, name) != 0) fail_api_call();
    if (PyObject_SetAttr(module, name, value) != 0) throw PythonErrorSet{};
}

// A str for the module's namespace. Like every other step of creating the
// module, a failure here fails the import with the interpreter's exception
// (MemoryError), printing nothing: only the __all__ list goes through the result
// path.
PyRef namespace_str(const char* text) {
    PyRef made = PyRef::steal(PyUnicode_FromString(text));
    if (!made) throw PythonErrorSet{};
    return made;
}

void register_function(PyObject* module, PyObject* module_name, PyObject* all, PyMethodDef* row) {
    PyRef function = PyRef::steal(PyCMethod_New(row, module, module_name, nullptr));
    if (!function) throw PythonErrorSet{};
    PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) throw PythonErrorSet{};
    set_public(module, all, name.get(), function.get());
}

}  // namespace

bool SinglePhaseModule::claim_interpreter() {
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return false;
    std::int64_t expected = -1;
    if (!owner_interpreter_.compare_exchange_strong(expected, current) && expected != current) {
        set_exception(PyExc_ImportError,
                      "%s does not support sub-interpreters: it can only be imported "
                      "in the interpreter that first imported it",
                      definition_.m_name);
        return false;
    }
    return true;
}

PyObject* SinglePhaseModule::create_module() {
    PyRef module = PyRef::steal(PyModule_Create2(&definition_, PYTHON_ABI_VERSION));
    if (!module) throw PythonErrorSet{};
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module.get()));
    if (!module_name) throw PythonErrorSet{};
    const PyRef all = new_list(0);
    if (PyObject_SetAttrString(module.get(), "__all__", all.get()) != 0) throw PythonErrorSet{};
    for (PyMethodDef& row : functions_) {
        register_function(module.get(), module_name.get(), all.get(), &row);
    }
    set_public(module.get(), all.get(), namespace_str("__version__").get(),
               namespace_str(kVersion).get());
    return module.release();
}

PyObject* SinglePhaseModule::initialise() {
    // Made or adopted before the module, not on the first failure: unpickling one
    // in a process where nothing has failed yet finds it through vantrel_failure.
    // Either happens before the module cache is looked at: adopting imports
    // vantrel_failure, and whatever that runs (the module, import and audit
    // hooks) may import this module again, which then makes and caches it, and
    // this run returns that one.
    if (origin_ == FailureClass::Adopted && failure_class_() == nullptr) return nullptr;
    if (!claim_interpreter()) return nullptr;
    if (origin_ == FailureClass::Made && failure_class_() == nullptr) return nullptr;
    if (module_cache_ == nullptr) {
        PyObject* made = create_module();
        // Creating the module runs no Python code of its own, but it allocates,
        // and a collection may then run finalisers that import the module: a
        // module cached meanwhile stays the one module, and this one is let go
        // before anyone else holds it.
        if (module_cache_ == nullptr) {
            module_cache_ = made;
        } else {
            Py_DECREF(made);
        }
    }
    Py_INCREF(module_cache_);
    return module_cache_;
}

}  // namespace vantrel::python
