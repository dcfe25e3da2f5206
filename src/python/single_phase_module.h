// A module made once per process by a single-phase init function: its functions
// registered one at a time in the order of __all__, then __version__, in the
// first interpreter that imports it and in no other.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "python/python.h"

namespace vantrel::python {

// The version that every module of the package reports, as pyproject.toml
// states it; the build passes it in.
inline constexpr const char* kVersion = VANTREL_VERSION;

// Makes or finds the internal-failure exception class before the module is
// created; null with an exception set when it cannot.
using FailureClassSource = PyObject* (*)() noexcept;

// How a module comes by that class, and so when it claims the interpreter.
enum class FailureClass {
    // Made by this module (vantrel), importing nothing: the interpreter is
    // claimed first, so that the first interpreter to import the module owns
    // it, whatever happens next.
    Made,
    // Adopted from vantrel_failure (vantrel_c2pa), which imports vantrel for it:
    // adopted before the interpreter is claimed, so that an interpreter which
    // vantrel refuses does not become this module's owner.
    Adopted,
};

// The process-wide state behind one init function: the interpreter that first
// ran it (never reset) and one reference to the finished module, kept until the
// process ends.
class SinglePhaseModule {
public:
    SinglePhaseModule(PyModuleDef& definition, std::span<PyMethodDef> functions,
                      FailureClassSource failure_class, FailureClass origin)
        : definition_(definition),
          functions_(functions),
          failure_class_(failure_class),
          origin_(origin) {}

    // The init function's body, to run inside the call boundary: a new reference
    // to the module, the same object on every import after the first success.
    PyObject* initialise();

private:
    bool claim_interpreter();
    PyObject* create_module();

    PyModuleDef& definition_;
    std::span<PyMethodDef> functions_;  // live as long as the process
    FailureClassSource failure_class_;
    FailureClass origin_;
    std::atomic<std::int64_t> owner_interpreter_{-1};
    PyObject* module_cache_ = nullptr;
};

}  // namespace vantrel::python
