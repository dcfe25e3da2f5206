#include "zip/stored_data.h"

#include <cassert>

#include "crc32/crc32.h"
#include "zip/byte_reader.h"
#include "zip/reader.h"

namespace vantrel::zip {
namespace {

bool kept_as_is(const HeaderFields& local, const HeaderFields& central) {
    const auto same = [&](auto HeaderFields::*field) { return local.*field == central.*field; };
    return local.method == kMethodStored &&
           (local.flags & (kEncryptedFlag | kDataDescriptorFlag)) == 0 &&
           local.compressed_size == local.uncompressed_size && same(&HeaderFields::method) &&
           same(&HeaderFields::flags) && same(&HeaderFields::crc32) &&
           same(&HeaderFields::compressed_size) && same(&HeaderFields::uncompressed_size);
}

}  // namespace

Result<std::optional<StoredData>> stored_data(ByteView archive, const ZipLayout& layout,
                                              std::size_t index) {
    const auto data = data_range(archive, layout, index);
    if (!data) return data.error();
    const ByteReader input(archive);
    const CdEntry& entry = layout.entries[index];
    // data_range has read the local header, and parse_layout the central record.
    const LocalFileHeader local =
        read_local_header(*input.window(entry.local_header_offset, kLocalFileHeaderLen));
    const CentralFileHeader central =
        read_central_header(*input.window(entry.cd_record_offset, kCentralFileHeaderLen));
    if (!kept_as_is(local.fields, central.fields)) return std::optional<StoredData>{};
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
    plan.copy_from_archive(Part::Members, 0, member.data.start);
    plan.copy_content(Part::Members, content);
    plan.copy_from_archive(Part::Members, member.data.end, archive.size() - member.data.end);
    const std::uint32_t crc = crc32::crc32(content);
    plan.patch_u32(Part::Members, member.local_crc32_field, crc);
    plan.patch_u32(Part::Members, member.central_crc32_field, crc);
    return plan;
}

}  // namespace vantrel::zip
