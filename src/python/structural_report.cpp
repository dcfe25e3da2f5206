/*
 * Copies the report into a new dict, whose key order is the order of the dict_set calls, as dicts
 * keep insertion order.
 */
#include "python/structural_report.h"

#include "python/results.h"

namespace vantrel::python {

PyRef new_structural_report(const binding::StructuralReport& report) {
    PyRef dict = new_dict();
    dict_set(dict, "has_manifest", new_bool(report.has_manifest));
    dict_set(dict, "manifest_len", new_int(report.manifest_len));
    dict_set(dict, "is_valid_zip", new_bool(report.is_valid_zip));
    return dict;
}

}  // namespace vantrel::python
