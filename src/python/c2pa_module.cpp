// The module vantrel_c2pa: the byte ranges of the C2PA hashes, and the store
// filled in where the placeholder was hashed around; beside vantrel and on the
// same engine. Created once per process, in the first interpreter that imports it.
#include <utility>
#include <vector>

#include "binding/hashed_ranges.h"
#include "binding/placeholder.h"
#include "python/boundary.h"
#include "python/documents.h"
#include "python/entry_points.h"
#include "python/range_rows.h"
#include "python/results.h"
#include "python/single_phase_module.h"

namespace vantrel::python {
namespace {

PyDoc_STRVAR(module_doc,
             "The byte ranges that the C2PA collection hash and central directory hash\n"
             "cover in a ZIP-based document, and the store filled in after hashing.");

PyDoc_STRVAR(hashed_ranges_doc,
             "hashed_ranges(document)\n--\n\n"
             "The byte ranges that a C2PA signer or validator hashes, as a tuple\n"
             "`(members, central_directory)`.\n\n"
             "`members` lists every member but the manifest store, in document order, as\n"
             "`(name, start, length)`: its local file header, stored data and any data\n"
             "descriptor, one contiguous range. `central_directory` lists `(start, length)`\n"
             "ranges: the central directory headers without the CRC-32 field of the\n"
             "manifest store's header, then the end record.\n\n"
             "Raises `ValueError` when the archive cannot be read, or when a byte of the\n"
             "document lies in no range or in two (besides the manifest store and its\n"
             "CRC-32 field), or when a member's local header, central directory header\n"
             "and data descriptor disagree: the message names the offset.");
constexpr Parameters<1> hashed_ranges_params{"hashed_ranges", {"document"}};

PyRef hashed_ranges(ByteView document) {
    const auto ranges = binding::hashed_ranges(document);
    if (!ranges) return map_err(ranges.error());
    return new_tuple(new_range_rows(ranges->members), new_range_rows(ranges->central_directory));
}

PyDoc_STRVAR(fill_placeholder_doc,
             "fill_placeholder(document, store)\n--\n\n"
             "The document with `store` in place of its zero-filled placeholder: the\n"
             "last step of signing, after the hashes over `hashed_ranges(document)`.\n\n"
             "Only the store's bytes and the CRC-32 in its member's local header and\n"
             "central directory header change, so every hashed range hashes as before.\n\n"
             "Raises `ValueError` as `hashed_ranges` does, and when the document carries\n"
             "no manifest store, when its store is not one member stored uncompressed\n"
             "without a data descriptor, when that store is not all zero bytes, or when\n"
             "`store` is not exactly as long as it.");
constexpr Parameters<2> fill_placeholder_params{"fill_placeholder", {"document", "store"}};

PyRef fill_placeholder(ByteView document, ByteView store) {
    const auto plan = binding::plan_fill_placeholder(document, store);
    if (!plan) return map_err(plan.error());
    return new_document(*plan);
}

// Registration order is the order of __all__. The method records live as long as
// the process, since the function objects point at them.
PyMethodDef rows[] = {
    keyword_row<hashed_ranges, hashed_ranges_params>(hashed_ranges_doc),
    keyword_row<fill_placeholder, fill_placeholder_params>(fill_placeholder_doc),
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "vantrel_c2pa",  // m_name
    module_doc,      // m_doc
    0,               // m_size
    nullptr,         // m_methods: added one at a time, building __all__
    nullptr,         // m_slots: single-phase initialisation
    nullptr,         // m_traverse
    nullptr,         // m_clear
    nullptr,         // m_free
};

SinglePhaseModule c2pa_module(module_definition, rows, adopt_internal_failure_class,
                              FailureClass::Adopted);

}  // namespace
}  // namespace vantrel::python

PyMODINIT_FUNC PyInit_vantrel_c2pa() {
    return vantrel::python::call_boundary([] { return vantrel::python::c2pa_module.initialise(); });
}
