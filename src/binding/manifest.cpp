#include "binding/manifest.h"

#include <utility>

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

}  // namespace vantrel::binding
