#include "zip/hashed_ranges.h"

#include <algorithm>
#include <cstddef>

#include "zip/byte_reader.h"
#include "zip/entry.h"
#include "zip/layout.h"
#include "zip/reader.h"

namespace vantrel::zip {
namespace {

constexpr std::uint64_t kSignatureLen = 4;
constexpr std::uint64_t kCrc32FieldLen = 4;

// Whether the 12 bytes at offset hold the CRC-32 and sizes that the central
// record states, in a descriptor's order.
bool repeats_central_fields(const ByteReader& input, std::uint64_t offset,
                            const HeaderFields& central) {
    const auto window = input.window(offset, kDataDescriptorLen);
    if (!window) return false;
    FieldReader field(*window);
    const std::uint32_t crc32 = field.u32();
    const std::uint32_t compressed_size = field.u32();
    const std::uint32_t uncompressed_size = field.u32();
    return crc32 == central.crc32 && compressed_size == central.compressed_size &&
           uncompressed_size == central.uncompressed_size;
}

bool holds_descriptor_signature(const ByteReader& input, std::uint64_t offset) {
    const auto window = input.window(offset, kSignatureLen);
    return window && FieldReader(*window).u32() == kDataDescriptorSignature;
}

// The length of the data descriptor at offset. Its signature is optional, and a
// CRC-32 may equal the signature's value, so each reading is tried in full: the
// one that repeats the central record's fields wins, and when both or neither
// do, the descriptor's end is not known.
Result<std::uint64_t> descriptor_length(const ByteReader& input, std::uint64_t offset,
                                        const HeaderFields& central) {
    const bool signed_reading = holds_descriptor_signature(input, offset) &&
                                repeats_central_fields(input, offset + kSignatureLen, central);
    const bool unsigned_reading = repeats_central_fields(input, offset, central);
    if (signed_reading == unsigned_reading) return Error::MemberExtentUnknown;
    return signed_reading ? kSignatureLen + kDataDescriptorLen : kDataDescriptorLen;
}

Result<ByteRange> member_extent(const ByteReader& input, const ZipLayout& layout,
                                std::size_t index) {
    const CdEntry& entry = layout.entries[index];
    const auto fixed = input.window(entry.local_header_offset, kLocalFileHeaderLen);
    if (!fixed) return Error::Malformed;
    const LocalFileHeader local = read_local_header(*fixed);
    if (local.signature != kLocalFileHeaderSignature) return Error::Malformed;
    // parse_layout has read this record in full.
    const CentralFileHeader central =
        read_central_header(*input.window(entry.cd_record_offset, kCentralFileHeaderLen));

    const auto limit = span_end(layout, index);
    if (!limit) return limit.error();

    const bool deferred = (local.fields.flags & kDataDescriptorFlag) != 0;
    const std::uint64_t compressed_size =
        deferred ? central.fields.compressed_size : local.fields.compressed_size;
    // Every term is at most 32 bits wide and the offset is below 2^32, so these
    // sums cannot overflow 64 bits.
    const std::uint64_t data_end = entry.local_header_offset + kLocalFileHeaderLen +
                                   local.fields.file_name_length +
                                   local.fields.extra_field_length + compressed_size;
    if (data_end > *limit) return Error::MemberExtentUnknown;
    std::uint64_t end = data_end;
    if (deferred) {
        const auto descriptor = descriptor_length(input, data_end, central.fields);
        if (!descriptor) return descriptor.error();
        end += *descriptor;
        if (end > *limit) return Error::MemberExtentUnknown;
    }
    return ByteRange{.start = entry.local_header_offset, .end = end};
}

// Appends [start, end) unless it is empty, joined to the last range when the two
// touch.
void append_range(std::vector<ByteRange>& ranges, std::uint64_t start, std::uint64_t end) {
    if (start == end) return;
    if (!ranges.empty() && ranges.back().end == start) {
        ranges.back().end = end;
        return;
    }
    ranges.push_back(ByteRange{.start = start, .end = end});
}

// The records lie one after another from cd_offset to records_end, and the end
// record runs from eocd_offset to the end of the input.
std::vector<ByteRange> central_directory_ranges(const ZipLayout& layout, std::uint64_t input_size,
                                                std::string_view excluded_name) {
    std::vector<std::uint64_t> cut_fields;
    for (const CdEntry& entry : layout.entries) {
        if (entry.name == excluded_name) {
            cut_fields.push_back(entry.cd_record_offset + kCentralCrc32Field);
        }
    }
    std::sort(cut_fields.begin(), cut_fields.end());

    std::vector<ByteRange> ranges;
    std::uint64_t position = layout.cd_offset;
    for (const std::uint64_t field : cut_fields) {
        append_range(ranges, position, field);
        position = field + kCrc32FieldLen;
    }
    append_range(ranges, position, layout.records_end);
    append_range(ranges, layout.eocd_offset, input_size);
    return ranges;
}

}  // namespace

Result<HashedRanges> hashed_ranges(ByteView archive, std::string_view excluded_name) {
    const auto layout = parse_layout(archive);
    if (!layout) return layout.error();
    const ByteReader input(archive);
    HashedRanges ranges{.members = {},
                        .central_directory =
                            central_directory_ranges(*layout, archive.size(), excluded_name)};
    ranges.members.reserve(layout->entries.size());
    for (std::size_t i = 0; i < layout->entries.size(); ++i) {
        const auto extent = member_extent(input, *layout, i);
        if (!extent) return extent.error();
        const std::string_view name = layout->entries[i].name;
        if (name != excluded_name) {
            ranges.members.push_back(MemberExtent{.name = name, .extent = *extent});
        }
    }
    return ranges;
}

}  // namespace vantrel::zip
