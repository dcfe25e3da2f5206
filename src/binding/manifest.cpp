#include "binding/manifest.h"

#include <utility>

#include "zip/insert.h"
#include "zip/remove.h"

namespace vantrel::binding {

Result<zip::CentralDirectoryRange> central_directory_range(ByteView document) {
    return zip::central_directory_range(document);
}

Result<zip::EntryContent> read_manifest(ByteView document) {
    return zip::read_zip_entry_content(document, MANIFEST_PATH);
}

StructuralReport verify(ByteView document) {
    const auto outcome = read_manifest(document);
    if (!outcome) return {.has_manifest = false, .manifest_len = 0, .is_valid_zip = false};
    if (!outcome->has_value()) return {.has_manifest = false, .manifest_len = 0, .is_valid_zip = true};
    return {.has_manifest = true, .manifest_len = (*outcome)->size(), .is_valid_zip = true};
}

Result<std::vector<Member>> collection_members(ByteView document) {
    auto ranges = zip::member_ranges(document);
    if (!ranges) return ranges.error();
    std::vector<Member> members;
    members.reserve(ranges->size());
    for (zip::MemberRange& entry : *ranges) {
        if (entry.name == MANIFEST_PATH) continue;
        members.push_back(Member{.name = std::move(entry.name), .range = entry.range});
    }
    return members;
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
