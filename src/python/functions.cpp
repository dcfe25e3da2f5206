/*
 * Bodies of the module's functions and the table that registers them. A call comes in through an
 * entry point generated from a body; where there are parameters, it binds the arguments to byte
 * views and passes them on by position. The body asks the binding layer, then either gives the
 * error to map_err or builds a new Python object from the outcome. The bodies keep no state
 * between calls, and module creation reaches the table through function_rows.
 */
#include "python/functions.h"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "binding/manifest.h"
#include "python/documents.h"
#include "python/entry_points.h"
#include "python/range_rows.h"
#include "python/results.h"
#include "python/structural_report.h"

namespace vantrel::python {
namespace {

// The text up to the "--" line and the blank line after it is the signature in CPython's
// convention: it becomes __text_signature__ and is left out of __doc__.
PyDoc_STRVAR(embed_manifest_doc,
             "embed_manifest(zip, manifest_store)\n--\n\n"
             "Embed a C2PA Manifest Store into a ZIP-based document.");
// The names stand in the order of the body's parameters, since std::apply passes the views by
// position. Swapping them here would swap the two inputs without a compile error.
constexpr Parameters<2> embed_manifest_params{"embed_manifest", {"zip", "manifest_store"}};

PyRef embed_manifest(ByteView zip, ByteView manifest_store) {
    const auto plan = binding::plan_embed_manifest(zip, manifest_store);
    // A failed plan ends the call before the output object is allocated.
    if (!plan) return map_err(plan.error());
    return new_document(*plan);
}

PyDoc_STRVAR(remove_manifest_doc,
             "remove_manifest(zip)\n--\n\n"
             "Remove the C2PA Manifest Store from a ZIP-based document.");
constexpr Parameters<1> remove_manifest_params{"remove_manifest", {"zip"}};

PyRef remove_manifest(ByteView zip) {
    const auto plan = binding::plan_remove_manifest(zip);
    if (!plan) return map_err(plan.error());
    return new_document(*plan);
}

PyDoc_STRVAR(read_manifest_doc,
             "read_manifest(zip)\n--\n\n"
             "Read the embedded C2PA Manifest Store, or `None` when the document carries\n"
             "no provenance.");
constexpr Parameters<1> read_manifest_params{"read_manifest", {"zip"}};

PyRef read_manifest(ByteView zip) {
    const auto outcome = binding::read_manifest(zip);
    if (!outcome) return map_err(outcome.error());
    const auto& store = *outcome;
    // Two separate outcomes: a failed read has already gone to map_err, while a successful read
    // that found no store gives None.
    if (!store) return new_none();
    return new_bytes(*store);
}

PyDoc_STRVAR(collection_members_doc,
             "collection_members(zip)\n--\n\n"
             "The byte ranges of the members covered by the collection hash, as a list of\n"
             "`(name, start, length)` tuples.");
constexpr Parameters<1> collection_members_params{"collection_members", {"zip"}};

PyRef collection_members(ByteView zip) {
    const auto members = binding::collection_members(zip);
    if (!members) return map_err(members.error());
    // Each range's end becomes a length on the way out: a member from 30 to 80 gives (name, 30,
    // 50).
    return new_range_rows(*members);
}

PyDoc_STRVAR(central_directory_range_doc,
             "central_directory_range(zip)\n--\n\n"
             "The `(start, length)` byte range of the ZIP central directory.");
constexpr Parameters<1> central_directory_range_params{"central_directory_range", {"zip"}};

PyRef central_directory_range(ByteView zip) {
    const auto range = binding::central_directory_range(zip);
    if (!range) return map_err(range.error());
    // The end is exclusive, so a directory from 1000 to 1150 is returned as (1000, 150).
    return new_tuple(new_int(range->start), new_int(range->end - range->start));
}

PyDoc_STRVAR(verify_doc,
             "verify(zip)\n--\n\n"
             "Structurally verify the embedding, as a dict with `has_manifest`,\n"
             "`manifest_len`, and `is_valid_zip`.\n\n"
             "This is a transport-level report only: it does not validate the manifest's\n"
             "signature or its collection hash.");
constexpr Parameters<1> verify_params{"verify", {"zip"}};

// Never raises for what the document holds: an Error only clears is_valid_zip.
PyRef verify(ByteView zip) { return new_structural_report(binding::verify(zip)); }

PyDoc_STRVAR(manifest_path_doc,
             "manifest_path()\n--\n\n"
             "The path the Manifest Store is stored at inside the container.");

// Has no Parameters to take a name from, so its row states the Python name itself.
PyRef manifest_path() { return new_str(binding::MANIFEST_PATH); }

// Registration order is the order of __all__. The method records live as long as
// the process, since the function objects point at them.
PyMethodDef rows[] = {
    keyword_row<embed_manifest, embed_manifest_params>(embed_manifest_doc),
    keyword_row<read_manifest, read_manifest_params>(read_manifest_doc),
    keyword_row<remove_manifest, remove_manifest_params>(remove_manifest_doc),
    keyword_row<collection_members, collection_members_params>(collection_members_doc),
    keyword_row<central_directory_range, central_directory_range_params>(
        central_directory_range_doc),
    keyword_row<verify, verify_params>(verify_doc),
    noargs_row<manifest_path>("manifest_path", manifest_path_doc),
};

}  // namespace

// Carries just the address and length of the table, so it can be taken during static
// initialisation, even before the rows are filled in; they are read when the module is created.
std::span<PyMethodDef> function_rows() { return rows; }

}  // namespace vantrel::python
