/*
 * Locates a stored member's bytes and its two CRC-32 fields, then plans an archive with new bytes
 * there. The offsets found in the first step index the input, and the second step reuses them in
 * the output. That holds only because content and data have equal length.
 */
#include "zip/stored_data.h"

#include <cassert>

#include "crc32/crc32.h"
#include "zip/byte_reader.h"
#include "zip/entry.h"
#include "zip/reader.h"

namespace vantrel::zip {

Result<std::optional<StoredData>> stored_data(ByteView archive, const ZipLayout& layout,
                                              std::size_t index) {
    // Runs before the storage test, so a misplaced header or data is an error even for a member
    // that would otherwise give nothing.
    const auto data = data_range(archive, layout, index);
    if (!data) return data.error();
    const CdEntry& entry = layout.entries[index];
    // parse_layout has read this record in full: the test does not fire.
    const auto record = ByteReader(archive).fixed<kCentralFileHeaderLen>(entry.cd_record_offset);
    if (!record) return Error::Malformed;
    const HeaderFields central = read_central_header(*record).fields;
    const bool as_is = central.method == kMethodStored &&
                       (central.flags & (kEncryptedFlag | kDataDescriptorFlag)) == 0 &&
                       central.compressed_size == central.uncompressed_size;
    if (!as_is) return std::optional<StoredData>{};
    return std::optional<StoredData>{StoredData{
        .data = *data,
        .local_crc32_field = entry.local_header_offset + kLocalCrc32Field,
        .central_crc32_field = entry.cd_record_offset + kCentralCrc32Field,
    }};
}

// The whole archive is one part: nothing moves, so no record is rewritten.
RebuildPlan replace_stored_data(ByteView archive, const StoredData& member, ByteView content) {
    using Part = RebuildPlan::Part;
    assert(content.size() == member.data.end - member.data.start);
    RebuildPlan plan(archive);
    // Three pieces in input order: for data at [40, 50) of 200 bytes, 40 copied, 10 new, 150
    // copied.
    plan.copy_from_archive(Part::Members, 0, member.data.start);
    plan.copy_content(Part::Members, content);
    plan.copy_from_archive(Part::Members, member.data.end, archive.size() - member.data.end);
    const std::uint32_t crc = crc32::crc32(content);
    // Both fields lie in Members, central record included, since the whole archive was copied
    // there.
    plan.patch_u32(Part::Members, member.local_crc32_field, crc);
    plan.patch_u32(Part::Members, member.central_crc32_field, crc);
    return plan;
}

}  // namespace vantrel::zip
