#include "python/functions.h"

#include "binding/manifest.h"
#include "python/entry.h"
#include "python/results.h"

namespace vantrel::python {
namespace {

PyDoc_STRVAR(embed_manifest_doc,
             "embed_manifest(zip, manifest_store)\n--\n\n"
             "Embed a C2PA Manifest Store into a ZIP-based document.");
constexpr Parameters<2> embed_manifest_params{"embed_manifest", {"zip", "manifest_store"}};

PyRef embed_manifest(ByteView zip, ByteView manifest_store) {
    const auto document = binding::embed_manifest(zip, manifest_store);
    if (!document) return map_err(document.error());
    return new_bytes(document->view());
}

PyDoc_STRVAR(remove_manifest_doc,
             "remove_manifest(zip)\n--\n\n"
             "Remove the C2PA Manifest Store from a ZIP-based document.");
constexpr Parameters<1> remove_manifest_params{"remove_manifest", {"zip"}};

PyRef remove_manifest(ByteView zip) {
    const auto document = binding::remove_manifest(zip);
    if (!document) return map_err(document.error());
    return new_bytes(document->view());
}

PyDoc_STRVAR(central_directory_range_doc,
             "central_directory_range(zip)\n--\n\n"
             "The `(start, length)` byte range of the ZIP central directory.");
constexpr Parameters<1> central_directory_range_params{"central_directory_range", {"zip"}};

PyRef central_directory_range(ByteView zip) {
    const auto range = binding::central_directory_range(zip);
    if (!range) return map_err(range.error());
    return new_tuple(new_int(range->start), new_int(range->end - range->start));
}

PyDoc_STRVAR(manifest_path_doc,
             "manifest_path()\n--\n\n"
             "The path the Manifest Store is stored at inside the container.");

PyRef manifest_path() { return new_str(binding::MANIFEST_PATH); }

// Registration order is the order of __all__. The method records live as long as
// the process, since the function objects point at them.
PyMethodDef rows[] = {
    keyword_row<embed_manifest, embed_manifest_params>(embed_manifest_doc),
    keyword_row<remove_manifest, remove_manifest_params>(remove_manifest_doc),
    keyword_row<central_directory_range, central_directory_range_params>(
        central_directory_range_doc),
    noargs_row<manifest_path>("manifest_path", manifest_path_doc),
};

}  // namespace

std::span<PyMethodDef> function_rows() { return rows; }

}  // namespace vantrel::python
