// The module vantrel_c2pa: the byte ranges of the C2PA hashes, and the store
// filled in where the placeholder was hashed around; for documents too large to
// copy, the same and vantrel's operations on any contiguous buffer, with results
// that leave the document's kept bytes where they are. Beside vantrel and on the
// same engine. Created once per process, in the first interpreter that imports it.
#include <utility>
#include <vector>

#include "binding/hashed_ranges.h"
#include "binding/placeholder.h"
#include "python/boundary.h"
#include "python/buffers.h"
#include "python/documents.h"
#include "python/entry_points.h"
#include "python/range_rows.h"
#include "python/results.h"
#include "python/single_phase_module.h"
#include "python/structural_report.h"

namespace vantrel::python {
namespace {

PyDoc_STRVAR(module_doc,
             "The byte ranges that the C2PA collection hash and central directory hash\n"
             "cover in a ZIP-based document, and the store filled in after hashing; for\n"
             "documents too large to copy, the manifest operations on any buffer.");

// The first line up to the two dashes follows CPython's convention for built-in docstrings: the
// interpreter splits it off as the text signature that inspect.signature and help() show. It has
// to start with the function's registered name and be followed by the blank line, otherwise the
// whole text stays in the docstring and no signature is found. The other function docstrings here
// keep the same form.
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
             "and data descriptor disagree: the message names the offset.\n\n"
             "`document` is `bytes` or any C-contiguous buffer: a `bytearray`, a\n"
             "`memoryview`, an `mmap` of the file, which is read where it lies.");
// Names and access are parallel arrays: entry i of one describes the same parameter as entry i of
// the other, in the order of the function's own arguments. Access::Read lets a read-only buffer
// through and leaves writable() empty.
constexpr BufferParameters<1> hashed_ranges_params{"hashed_ranges", {"document"}, {Access::Read}};

PyRef hashed_ranges(const BufferArgument& document) {
    // The view points into the caller's storage. The BufferArgument keeps a foreign buffer
    // exported until it is destroyed, which is after this function returns, so the view holds for
    // the whole body.
    const auto ranges = binding::hashed_ranges(document.view());
    // The error here may be a plain Error or a refusal with its offset, so this goes through the
    // HashingFailure overload of map_err. Either way ValueError is set and an empty reference
    // comes back, which is how the functions below report failure too.
    if (!ranges) return map_err(ranges.error());
    // The order of the pair is the documented one. C++ leaves open which of the two lists is built
    // first, so neither may depend on the other. As an example of the second list, if the manifest
    // store's central directory header starts at offset 1000, its CRC-32 field takes bytes 1016 to
    // 1019, so hashing leaves those four out and resumes at 1020.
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
             "`store` is not exactly as long as it.\n\n"
             "`document` and `store` are `bytes` or any C-contiguous buffer.");
constexpr BufferParameters<2> fill_placeholder_params{
    "fill_placeholder", {"document", "store"}, {Access::Read, Access::Read}};

// Works in two steps: the plan makes the checks on both arguments and may refuse them, then the
// new document is built from the plan. The in-place function uses the same planner, so both refuse
// the same contents with the same messages.
PyRef fill_placeholder(const BufferArgument& document, const BufferArgument& store) {
    const auto plan = binding::plan_fill_placeholder(document.view(), store.view());
    if (!plan) return map_err(plan.error());
    return new_document(*plan);
}

PyDoc_STRVAR(fill_placeholder_in_place_doc,
             "fill_placeholder_in_place(document, store)\n--\n\n"
             "`fill_placeholder` in place: writes `store` over the zero-filled placeholder\n"
             "of `document`, a writable buffer such as a writable `mmap` of the file, and\n"
             "its CRC-32 into the member's local header and central directory header, and\n"
             "nothing else. Returns `None`.\n\n"
             "Raises `ValueError` as `fill_placeholder` does, before anything is written,\n"
             "and `TypeError` when `document` is read-only.");
// Write on the document makes acquire refuse a read-only buffer, and any bytes object, with
// TypeError before the function body runs. With Read here, writable() would be an empty span and
// there would be nothing to write the changes into.
constexpr BufferParameters<2> fill_placeholder_in_place_params{
    "fill_placeholder_in_place", {"document", "store"}, {Access::Write, Access::Read}};

PyRef fill_placeholder_in_place(const BufferArgument& document, const BufferArgument& store) {
    // view() and writable() cover the same memory, so planning must be finished before the first
    // write: a refused call then returns with the caller's buffer untouched.
    const auto plan = binding::plan_fill_placeholder(document.view(), store.view());
    if (!plan) return map_err(plan.error());
    // Every check was made while planning; a filled placeholder moves no byte.
    if (!plan->rewrites_in_place()) throw InternalFailure("a filled placeholder moves bytes");
    // The plan's offsets count from the start of the document, and writable() starts at the same
    // byte as the view that was planned over, so they apply unchanged.
    plan->write_changes_into(document.writable());
    return new_none();
}

PyDoc_STRVAR(embed_manifest_tail_doc,
             "embed_manifest_tail(document, store)\n--\n\n"
             "`vantrel.embed_manifest(document, store)` as `(kept, tail)`, where the\n"
             "result is `document[:kept] + tail` byte for byte: the document's first\n"
             "`kept` bytes stay as they are, and `tail` is the `bytes` that follow them,\n"
             "of the order of the store and the central directory when the document has\n"
             "no store or has it last.\n\n"
             "Raises `ValueError` as `vantrel.embed_manifest` does. `document` and `store`\n"
             "are `bytes` or any C-contiguous buffer.");
constexpr BufferParameters<2> embed_manifest_tail_params{
    "embed_manifest_tail", {"document", "store"}, {Access::Read, Access::Read}};

// Returns the change instead of a whole new document. If kept is 900, a caller holding the
// document in a file can cut it to 900 bytes and append the tail, without a second copy of the
// first 900.
PyRef embed_manifest_tail(const BufferArgument& document, const BufferArgument& store) {
    const auto plan = binding::plan_embed_manifest(document.view(), store.view());
    if (!plan) return map_err(plan.error());
    return new_kept_and_tail(*plan);
}

PyDoc_STRVAR(remove_manifest_tail_doc,
             "remove_manifest_tail(document)\n--\n\n"
             "`vantrel.remove_manifest(document)` as `(kept, tail)`, where the result is\n"
             "`document[:kept] + tail` byte for byte: the document's first `kept` bytes\n"
             "stay as they are, and `tail` is the `bytes` that follow them.\n\n"
             "Raises `ValueError` as `vantrel.remove_manifest` does. `document` is `bytes`\n"
             "or any C-contiguous buffer.");
constexpr BufferParameters<1> remove_manifest_tail_params{
    "remove_manifest_tail", {"document"}, {Access::Read}};

PyRef remove_manifest_tail(const BufferArgument& document) {
    const auto plan = binding::plan_remove_manifest(document.view());
    if (!plan) return map_err(plan.error());
    // Shares its result form with embed_manifest_tail, so a caller can apply both results with the
    // same code.
    return new_kept_and_tail(*plan);
}

PyDoc_STRVAR(read_manifest_doc,
             "read_manifest(document)\n--\n\n"
             "`vantrel.read_manifest(document)`: the embedded C2PA Manifest Store, or\n"
             "`None` when the document carries no provenance. Only the end record, the\n"
             "central directory and the store with its local header are read.\n\n"
             "Raises `ValueError` as `vantrel.read_manifest` does. `document` is `bytes`\n"
             "or any C-contiguous buffer, such as an `mmap` of the file.");
constexpr BufferParameters<1> read_manifest_params{"read_manifest", {"document"}, {Access::Read}};

// Two layers are unwrapped in turn: the outer one tells an unreadable archive from a readable one,
// the inner one tells whether a store is there. They end as ValueError, None or bytes.
PyRef read_manifest(const BufferArgument& document) {
    const auto outcome = binding::read_manifest(document.view());
    if (!outcome) return map_err(outcome.error());
    const auto& store = *outcome;
    // Tests presence, not length. A document without a store is an ordinary answer, so no
    // exception is set.
    if (!store) return new_none();
    // A bytes object owns its storage, so the result stays valid after the document's buffer is
    // released.
    return new_bytes(*store);
}

PyDoc_STRVAR(verify_doc,
             "verify(document)\n--\n\n"
             "`vantrel.verify(document)`: the dict with `has_manifest`, `manifest_len`\n"
             "and `is_valid_zip`. Only the end record, the central directory and the\n"
             "store's local header are read.\n\n"
             "Never raises for what the document holds. `document` is `bytes` or any\n"
             "C-contiguous buffer, such as an `mmap` of the file.");
constexpr BufferParameters<1> verify_params{"verify", {"document"}, {Access::Read}};

// Has no error branch, unlike its neighbours: the outcome for an unreadable archive is part of the
// report. Exceptions can still come from binding the argument or from want of memory.
PyRef verify(const BufferArgument& document) {
    return new_structural_report(binding::verify(document.view()));
}

// Registration order is the order of __all__. The method records live as long as
// the process, since the function objects point at them.
PyMethodDef rows[] = {
    buffer_row<hashed_ranges, hashed_ranges_params>(hashed_ranges_doc),
    buffer_row<fill_placeholder, fill_placeholder_params>(fill_placeholder_doc),
    buffer_row<fill_placeholder_in_place, fill_placeholder_in_place_params>(
        fill_placeholder_in_place_doc),
    buffer_row<embed_manifest_tail, embed_manifest_tail_params>(embed_manifest_tail_doc),
    buffer_row<remove_manifest_tail, remove_manifest_tail_params>(remove_manifest_tail_doc),
    buffer_row<read_manifest, read_manifest_params>(read_manifest_doc),
    buffer_row<verify, verify_params>(verify_doc),
};

// The fields are given by position, so their order is fixed by PyModuleDef. The interpreter keeps
// a pointer to this record and writes into it, hence static storage and no const. No per-module
// state is asked for: the failure class sits in a process-wide variable in boundary.cpp.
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

// Passes the adopting function, not internal_failure_class, which would make a second class of the
// same name that handlers for vantrel's own class would not catch. Once adopted, the class fills
// the slot that raise_internal_failure reads. Defined after the records it refers to, since
// objects in one source file are initialised in order of definition.
SinglePhaseModule c2pa_module(module_definition, rows, adopt_internal_failure_class,
                              FailureClass::Adopted);

}  // namespace
}  // namespace vantrel::python

// The import system looks this symbol up by name, PyInit_ followed by the module's name, so it
// must change together with m_name and stay outside the namespace with C linkage.
PyMODINIT_FUNC PyInit_vantrel_c2pa() {
    // The caller is the interpreter's C code, which no C++ exception may reach. The boundary turns
    // one into a Python exception and a null result, and the import then fails with that
    // exception.
    return vantrel::python::call_boundary([] { return vantrel::python::c2pa_module.initialise(); });
}
