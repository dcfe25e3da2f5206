/*
 * Decides whether an archive's records agree well enough to go on. layout_for_rebuild makes its
 * own survey and answers with the layout or an Error; accept_for_hashing judges a survey already
 * made and reports the first disagreement with its offset. Their checks differ, so passing one
 * does not imply passing the other.
 */
#include "zip/acceptance.h"

#include <utility>

#include "zip/layout.h"

namespace vantrel::zip {
namespace {

// Whether a ZIP64 end record states the layout's count and central directory
// offset; no record at all agrees.
bool agrees(const std::optional<Zip64EndRecordSeen>& seen, const ZipLayout& layout) {
    if (!seen) return true;
    const std::uint64_t entries = layout.entries.size();
    return seen->record.entries_on_disk == entries && seen->record.total_entries == entries &&
           seen->record.cd_offset == layout.cd_offset;
}

}  // namespace

Result<ZipLayout> layout_for_rebuild(ByteView archive) {
    auto surveyed = survey_layout(archive);
    if (!surveyed) return surveyed.error();
    const ZipLayout& layout = surveyed->layout;
    const LayoutFindings& seen = surveyed->seen;
    // Three entries but four records found, or the reverse, is Malformed.
    if (seen.records_found != layout.entries.size()) return Error::Malformed;
    if (!agrees(seen.zip64_pointed, layout) || !agrees(seen.zip64_before_locator, layout)) {
        return Error::Malformed;
    }
    return std::move(surveyed->layout);
}

Result<void, HashingFailure> accept_for_hashing(const SurveyedLayout& surveyed) {
    const ZipLayout& layout = surveyed.layout;
    const EndOfCentralDirectory& end = layout.end_record;
    // The stated size must span exactly from cd_offset to records_end: 500 to 720 requires 220.
    if (end.disk_number != 0 || end.cd_disk_number != 0 ||
        end.entries_on_disk != end.total_entries ||
        end.cd_size != layout.records_end - layout.cd_offset) {
        return Refusal{.found = Found::EndRecordDisagrees, .offset = layout.eocd_offset};
    }
    if (surveyed.seen.zip64_locator_offset) {
        return Refusal{.found = Found::Zip64LocatorInRecords,
                       .offset = *surveyed.seen.zip64_locator_offset};
    }
    return {};
}

}  // namespace vantrel::zip
