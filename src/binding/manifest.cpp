#include "binding/manifest.h"

#include "zip/insert.h"
#include "zip/remove.h"

namespace vantrel::binding {

Result<zip::CentralDirectoryRange> central_directory_range(ByteView document) {
    return zip::central_directory_range(document);
}

Result<zip::OutputBuffer> embed_manifest(ByteView document, ByteView manifest_store) {
    // The intermediate document lives only until insertion returns, so it and
    // the caller's copy of the result never exist together.
    const auto without_manifest = zip::remove_zip_entry(document, MANIFEST_PATH);
    if (!without_manifest) return without_manifest.error();
    return zip::insert_zip_entry(without_manifest->view(), MANIFEST_PATH, manifest_store);
}

Result<zip::OutputBuffer> remove_manifest(ByteView document) {
    return zip::remove_zip_entry(document, MANIFEST_PATH);
}

}  // namespace vantrel::binding
