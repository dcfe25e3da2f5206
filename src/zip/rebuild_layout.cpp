#include "zip/rebuild_layout.h"

#include "zip/byte_reader.h"
#include "zip/layout.h"
#include "zip/reader.h"

namespace vantrel::zip {
namespace {

bool record_follows_the_counted(const ByteReader& input, const ZipLayout& layout) {
    if (layout.eocd_offset - layout.records_end < sizeof kCentralFileHeaderSignature) return false;
    const auto signature = input.window(layout.records_end, sizeof kCentralFileHeaderSignature);
    return FieldReader(*signature).u32() == kCentralFileHeaderSignature;
}

// Whether offset holds no ZIP64 end record, or one that states the layout's count
// and central directory offset.
bool agrees_with_layout(const ByteReader& input, std::uint64_t offset, const ZipLayout& layout) {
    const auto fixed = input.window(offset, kZip64EndOfCentralDirLen);
    if (!fixed) return true;
    const Zip64EndOfCentralDirectory record = read_zip64_end_record(*fixed);
    if (record.signature != kZip64EndOfCentralDirSignature) return true;
    const std::uint64_t entries = layout.entries.size();
    return record.entries_on_disk == entries && record.total_entries == entries &&
           record.cd_offset == layout.cd_offset;
}

// A ZIP64 locator sits right before the end record. Readers take the ZIP64 end
// record either where the locator points or right before the locator, so both
// places must agree with the layout when they hold one.
bool zip64_end_record_disagrees(const ByteReader& input, const ZipLayout& layout) {
    if (layout.eocd_offset < kZip64EndLocatorLen) return false;
    const std::uint64_t locator_offset = layout.eocd_offset - kZip64EndLocatorLen;
    // The locator's bytes end where the end record, which lies inside the input, begins.
    const Zip64EndLocator locator = read_zip64_locator(*input.window(locator_offset, kZip64EndLocatorLen));
    if (locator.signature != kZip64EndLocatorSignature) return false;
    if (!agrees_with_layout(input, locator.end_record_offset, layout)) return true;
    return locator_offset >= kZip64EndOfCentralDirLen &&
           !agrees_with_layout(input, locator_offset - kZip64EndOfCentralDirLen, layout);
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
