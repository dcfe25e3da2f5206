#include "binding/manifest.h"

#include <utility>

#include "zip/insert.h"
#include "zip/remove.h"

namespace vantrel::binding {

Result<ByteRange> central_directory_range(ByteView document) {
    return zip::central_directory_range(document);
}

Result<zip::EntryContent> read_manifest(ByteView document) {
    return zip::read_zip_entry_content(document, MANIFEST_PATH);
}

StructuralReport verify(ByteView document) {
    const auto outcome = read_manifest(document);
    if (!outcome) return {.has_manifest = false, .manifest_len = 0, .is_valid_zip = false};
    if (!outcome->has_value())
        return {.has_manifest = false, .manifest_len = 0, .is_valid_zip = true};
    return {.has_manifest = true, .manifest_len = (*outcome)->size(), .is_valid_zip = true};
}

Result<std::vector<Member>> collection_members(ByteView document) {
    auto members = zip::member_ranges(document);
    if (!members) return members.error();
    std::erase_if(*members, [](const Member& member) { return member.name == MANIFEST_PATH; });
    return members;
}

// Removal and insertion as one plan: the document without its manifest members
// is never written, the store is appended to its plan. Without a manifest member
// that plan is the document itself, so the layout is read once.
Result<PlannedDocument> plan_embed_manifest(ByteView document, ByteView manifest_store) {
    auto without_manifest = zip::plan_removal(document, MANIFEST_PATH);
    if (!without_manifest) return without_manifest.error();
    auto plan = zip::append_stored_entry(std::move(without_manifest).value(), MANIFEST_PATH,
                                         manifest_store);
    if (!plan) return plan.error();
    return PlannedDocument(std::move(plan).value());
}

Result<PlannedDocument> plan_remove_manifest(ByteView document) {
    auto plan = zip::plan_removal(document, MANIFEST_PATH);
    if (!plan) return plan.error();
    return PlannedDocument(std::move(plan).value());
}

}  // namespace vantrel::binding
