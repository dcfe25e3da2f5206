#include "zip/rebuild_layout.h"

#include "zip/byte_reader.h"
#include "zip/layout.h"

namespace vantrel::zip {
namespace {

bool record_follows_the_counted(const ByteReader& input, const ZipLayout& layout) {
    if (layout.eocd_offset - layout.records_end < 4) return false;
    return input.window(layout.records_end, 4)->u32(0) == kCentralFileHeaderSignature;
}

bool states_the_layout(const ByteReader& input, std::uint64_t offset, const ZipLayout& layout) {
    const auto record = input.window(offset, kZip64EndOfCentralDirLen);
    if (!record || record->u32(0) != kZip64EndOfCentralDirSignature) return true;
    const std::uint64_t entries = layout.entries.size();
    return record->u64(zip64_end_record::kEntriesOnDisk) == entries &&
           record->u64(zip64_end_record::kTotalEntries) == entries &&
           record->u64(zip64_end_record::kCentralDirectoryOffset) == layout.cd_offset;
}

// A ZIP64 locator sits right before the end record. Readers take the ZIP64 end
// record either where the locator points or right before the locator, so both
// places must agree with the layout when they hold one.
bool zip64_end_record_disagrees(const ByteReader& input, const ZipLayout& layout) {
    if (layout.eocd_offset < kZip64EndLocatorLen) return false;
    const std::uint64_t locator_offset = layout.eocd_offset - kZip64EndLocatorLen;
    const Window locator = *input.window(locator_offset, kZip64EndLocatorLen);
    if (locator.u32(0) != kZip64EndLocatorSignature) return false;
    if (!states_the_layout(input, locator.u64(zip64_locator::kEndRecordOffset), layout)) return true;
    return locator_offset >= kZip64EndOfCentralDirLen &&
           !states_the_layout(input, locator_offset - kZip64EndOfCentralDirLen, layout);
}

}  // namespace

Result<ZipLayout> parse_layout_for_rebuild(ByteView archive) {
    auto layout = parse_layout(archive);
    if (!layout) return layout.error();
    const ByteReader input(archive);
    if (record_follows_the_counted(input, *layout)) return Error::Malformed;
    if (zip64_end_record_disagrees(input, *layout)) return Error::Malformed;
    return layout;
}

}  // namespace vantrel::zip
