#include "zip/hashed_ranges.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "zip/acceptance.h"
#include "zip/byte_reader.h"
#include "zip/entry.h"
#include "zip/layout.h"
#include "zip/reader.h"

namespace vantrel::zip {
namespace {

constexpr std::uint64_t kSignatureLen = 4;
constexpr std::uint64_t kCrc32FieldLen = 4;

Refusal refusal(Found found, std::uint64_t offset) {
    return Refusal{.found = found, .offset = offset};
}

// What stands at an offset that no range covers, named by its signature.
Refusal unhashed_at(const ByteReader& input, std::uint64_t offset) {
    struct Named {
        std::uint32_t signature;
        Found found;
    };
    constexpr std::array kNamed{
        Named{kLocalFileHeaderSignature, Found::UnhashedLocalHeader},
        Named{kCentralFileHeaderSignature, Found::UnhashedCentralHeader},
        Named{kZip64EndOfCentralDirSignature, Found::UnhashedZip64EndRecord},
        Named{kZip64EndLocatorSignature, Found::UnhashedZip64Locator},
        Named{kDataDescriptorSignature, Found::UnhashedDataDescriptor},
        Named{kEndOfCentralDirSignature, Found::UnhashedEndRecord},
    };
    if (const auto window = input.window(offset, kSignatureLen)) {
        const std::uint32_t signature = FieldReader(*window).u32();
        for (const Named& named : kNamed) {
            if (named.signature == signature) return refusal(named.found, offset);
        }
    }
    return refusal(Found::UnhashedBytes, offset);
}

// One way to read a data descriptor: with or without its signature, with 4- or
// 8-byte sizes (ZIP64).
struct DescriptorForm {
    bool signed_form;
    std::uint64_t size_width;

    std::uint64_t length() const { return (signed_form ? kSignatureLen : 0) + 4 + 2 * size_width; }
};

constexpr std::array kDescriptorForms{
    DescriptorForm{.signed_form = false, .size_width = 4},
    DescriptorForm{.signed_form = true, .size_width = 4},
    DescriptorForm{.signed_form = false, .size_width = 8},
    DescriptorForm{.signed_form = true, .size_width = 8},
};

// Whether the bytes at offset, read in form, repeat the central record's CRC-32
// and sizes.
bool repeats_central_fields(const ByteReader& input, std::uint64_t offset, DescriptorForm form,
                            const HeaderFields& central) {
    const auto window = input.window(offset, form.length());
    if (!window) return false;
    FieldReader field(*window);
    if (form.signed_form && field.u32() != kDataDescriptorSignature) return false;
    const auto size = [&] { return form.size_width == 8 ? field.u64() : field.u32(); };
    const std::uint32_t crc32 = field.u32();
    const std::uint64_t compressed_size = size();
    const std::uint64_t uncompressed_size = size();
    return crc32 == central.crc32 && compressed_size == central.compressed_size &&
           uncompressed_size == central.uncompressed_size;
}

// The length of the data descriptor at offset: the one form that repeats the
// central record's fields. A CRC-32 may equal the signature's value and an
// empty member's sizes read alike in both widths, so every form is tried: when
// none or several fit, the descriptor's end is not certain.
Result<std::uint64_t, HashingFailure> descriptor_length(const ByteReader& input,
                                                        std::uint64_t offset,
                                                        const HeaderFields& central,
                                                        std::uint64_t member_offset) {
    std::uint64_t fitting = 0;
    std::uint64_t length = 0;
    for (const DescriptorForm form : kDescriptorForms) {
        if (repeats_central_fields(input, offset, form, central)) {
            ++fitting;
            length = form.length();
        }
    }
    if (fitting == 0) return refusal(Found::DescriptorDiffers, member_offset);
    if (fitting > 1) return refusal(Found::DescriptorLengthUncertain, member_offset);
    return length;
}

// A field of a deferring local header is 0 or the central record's value;
// otherwise the two must be equal.
bool field_agrees(std::uint32_t local, std::uint32_t central, bool deferred) {
    return local == central || (deferred && local == 0);
}

// The same for a size, which a deferring local header may also mark as held in
// its ZIP64 extra field, as writers that cannot know the size yet do.
bool size_agrees(std::uint32_t local, std::uint32_t central, bool deferred) {
    return field_agrees(local, central, deferred) || (deferred && local == kZip64Marker32);
}

// The local header's fixed fields against the central record's.
Result<void, HashingFailure> check_fixed_fields(const HeaderFields& local,
                                                const HeaderFields& central,
                                                std::uint64_t member_offset) {
    if (local.file_name_length != central.file_name_length) {
        return refusal(Found::NameDiffers, member_offset);
    }
    if (local.method != central.method) return refusal(Found::MethodDiffers, member_offset);
    if (local.flags != central.flags) return refusal(Found::FlagsDiffer, member_offset);
    const bool deferred = (local.flags & kDataDescriptorFlag) != 0;
    if (!field_agrees(local.crc32, central.crc32, deferred)) {
        return refusal(Found::Crc32Differs, member_offset);
    }
    if (!size_agrees(local.compressed_size, central.compressed_size, deferred)) {
        return refusal(Found::CompressedSizeDiffers, member_offset);
    }
    if (!size_agrees(local.uncompressed_size, central.uncompressed_size, deferred)) {
        return refusal(Found::UncompressedSizeDiffers, member_offset);
    }
    return {};
}

// Where the range of layout.entries[index] ends. It may reach limit (the next
// member's local header, or the central directory) but not run past it. An
// excluded member's range is its local header and data: a data descriptor
// after it lies in no range.
Result<std::uint64_t, HashingFailure> member_end(const ByteReader& input, const ZipLayout& layout,
                                                 std::size_t index, std::uint64_t limit,
                                                 bool excluded) {
    const CdEntry& entry = layout.entries[index];
    const std::uint64_t offset = entry.local_header_offset;
    const auto at = local_header_at(input, offset);
    if (!at) return at.error();
    const LocalFileHeader& local = at->header;
    // parse_layout has read this record in full.
    const CentralFileHeader central =
        read_central_header(*input.window(entry.cd_record_offset, kCentralFileHeaderLen));
    const auto agreed = check_fixed_fields(local.fields, central.fields, offset);
    if (!agreed) return agreed.error();

    const Found overlap = index + 1 < layout.entries.size() ? Found::OverlapsNextMember
                                                            : Found::OverlapsCentralDirectory;
    // The data start is below 2^32 + 2^17 and every size at most 32 bits wide,
    // so these sums cannot overflow 64 bits.
    const std::uint64_t data_start = at->data_start;
    if (data_start > limit) return refusal(overlap, limit);
    // limit lies at or below cd_offset, inside the input.
    const ByteView name = input.window(at->name_start, local.fields.file_name_length)->bytes();
    if (!std::equal(name.begin(), name.end(), entry.name.begin(), entry.name.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
        return refusal(Found::NameDiffers, offset);
    }

    const std::uint64_t data_end = data_start + central.fields.compressed_size;
    if (data_end > limit) return refusal(overlap, limit);
    std::uint64_t end = data_end;
    if ((local.fields.flags & kDataDescriptorFlag) != 0 && !excluded) {
        const auto descriptor = descriptor_length(input, data_end, central.fields, offset);
        if (!descriptor) return descriptor.error();
        end += *descriptor;
        if (end > limit) return refusal(overlap, limit);
    }
    return end;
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

// One pass in the order of the input: from offset 0, each member's range must
// begin where the one before ended, the central directory where the last
// member's ends, and the end record where the records end.
Result<HashedRanges, HashingFailure> hashed_ranges(ByteView archive,
                                                   std::string_view excluded_name) {
    const auto layout = parse_layout(archive, Look::AroundRecords);
    if (!layout) return layout.error();
    const ByteReader input(archive);
    const std::vector<CdEntry>& entries = layout->entries;
    HashedRanges ranges{.members = {}, .central_directory = {}};
    ranges.members.reserve(entries.size());
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CdEntry& entry = entries[i];
        // A member's range never runs past the next one's local header, so
        // ranges cannot overlap here; equal offsets are refused as overlap by
        // the member before.
        if (entry.local_header_offset != covered) return unhashed_at(input, covered);
        const std::uint64_t limit =
            i + 1 < entries.size() ? entries[i + 1].local_header_offset : layout->cd_offset;
        const bool excluded = entry.name == excluded_name;
        const auto end = member_end(input, *layout, i, limit, excluded);
        if (!end) return end.error();
        if (!excluded) {
            ranges.members.push_back(NamedRange{
                .name = entry.name, .range = {.start = entry.local_header_offset, .end = *end}});
        }
        covered = *end;
    }
    if (covered != layout->cd_offset) return unhashed_at(input, covered);
    if (layout->records_end != layout->eocd_offset) return unhashed_at(input, layout->records_end);
    const auto accepted = accept_for_hashing(*layout);
    if (!accepted) return accepted.error();
    ranges.central_directory = central_directory_ranges(*layout, archive.size(), excluded_name);
    return ranges;
}

}  // namespace vantrel::zip
