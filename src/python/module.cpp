// The module vantrel: created once per process, in the first interpreter only.
#include "python/boundary.h"
#include "python/functions.h"
#include "python/single_phase_module.h"

namespace vantrel::python {
namespace {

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

SinglePhaseModule vantrel_module(module_definition, function_rows(), internal_failure_class,
                                 FailureClass::Made);

}  // namespace
}  // namespace vantrel::python

PyMODINIT_FUNC PyInit_vantrel() {
    return vantrel::python::call_boundary(
        [] { return vantrel::python::vantrel_module.initialise(); });
}
