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

constexpr std::size_t kSignatureLen = 4;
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
    if (const auto bytes = input.fixed<kSignatureLen>(offset)) {
        const std::uint32_t signature = FixedFields(*bytes).u32<0>();
        for (const Named& named : kNamed) {
            if (named.signature == signature) return refusal(named.found, offset);
        }
    }
    return refusal(Found::UnhashedBytes, offset);
}

// A size field of a data descriptor, 4 or 8 bytes wide (ZIP64).
template <std::size_t At, std::size_t Width, std::size_t N>
std::uint64_t size_field(const FixedFields<N>& field) {
    if constexpr (Width == 8) {
        return field.template u64<At>();
    } else {
        return field.template u32<At>();
    }
}

// Whether the bytes at offset, read as a data descriptor with or without its
// signature and with sizes SizeWidth bytes wide, repeat the central record's
// CRC-32 and sizes.
template <bool Signed, std::size_t SizeWidth>
bool repeats_central_fields(const ByteReader& input, std::uint64_t offset,
                            const HeaderFields& central) {
    constexpr std::size_t kCrc32At = Signed ? kSignatureLen : 0;
    constexpr std::size_t kLength = kCrc32At + 4 + 2 * SizeWidth;
    const auto bytes = input.fixed<kLength>(offset);
    if (!bytes) return false;
    const FixedFields field(*bytes);
    if (Signed && field.template u32<0>() != kDataDescriptorSignature) return false;
    return field.template u32<kCrc32At>() == central.crc32 &&
           size_field<kCrc32At + 4, SizeWidth>(field) == central.compressed_size &&
           size_field<kCrc32At + 4 + SizeWidth, SizeWidth>(field) == central.uncompressed_size;
}

// One way to read a data descriptor, and its length.
struct DescriptorForm {
    std::uint64_t length;
    bool (*repeats)(const ByteReader&, std::uint64_t, const HeaderFields&);
};

template <bool Signed, std::size_t SizeWidth>
constexpr DescriptorForm descriptor_form() {
    return {.length = (Signed ? kSignatureLen : 0) + 4 + 2 * SizeWidth,
            .repeats = &repeats_central_fields<Signed, SizeWidth>};
}

constexpr std::array kDescriptorForms{
    descriptor_form<false, 4>(),
    descriptor_form<true, 4>(),
    descriptor_form<false, 8>(),
    descriptor_form<true, 8>(),
};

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
    for (const DescriptorForm& form : kDescriptorForms) {
        if (form.repeats(input, offset, central)) {
            ++fitting;
            length = form.length;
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

// The manifest member in the one form that embed_manifest writes, once its
// local header is known to agree with its central record: stored, general
// purpose flags 0 (so no data descriptor and no encryption), no extra field in
// either header, and equal sizes. Its local header and data lie in no hashed
// range, so anything more that a reader could take from them (a name or sizes
// in an extra field, the end of a data descriptor that is not there) would be
// unsigned.
Result<void, HashingFailure> check_manifest_form(const HeaderFields& local,
                                                 const CentralFileHeader& central,
                                                 std::uint64_t member_offset) {
    if (central.fields.method != kMethodStored) {
        return refusal(Found::ManifestCompressed, member_offset);
    }
    if (central.fields.flags != 0) return refusal(Found::ManifestFlags, member_offset);
    if (local.extra_field_length != 0) {
        return refusal(Found::ManifestLocalExtraField, member_offset);
    }
    if (central.fields.extra_field_length != 0) {
        return refusal(Found::ManifestCentralExtraField, member_offset);
    }
    if (central.fields.compressed_size != central.fields.uncompressed_size) {
        return refusal(Found::ManifestSizesDiffer, member_offset);
    }
    return {};
}

// Where the range of layout.entries[index] ends. It may reach limit (the next
// member's local header, or the central directory) but not run past it. An
// excluded member's range is its local header and data, which is all it has:
// check_manifest_form refuses a data descriptor after it.
Result<std::uint64_t, HashingFailure> member_end(const ByteReader& input, const ZipLayout& layout,
                                                 std::size_t index, std::uint64_t limit,
                                                 bool excluded) {
    const CdEntry& entry = layout.entries[index];
    const std::uint64_t offset = entry.local_header_offset;
    const auto at = local_header_at(input, offset);
    if (!at) return at.error();
    const LocalFileHeader& local = at->header;
    // parse_layout has read this record in full: the test does not fire.
    const auto record = input.fixed<kCentralFileHeaderLen>(entry.cd_record_offset);
    if (!record) return Error::Malformed;
    const CentralFileHeader central = read_central_header(*record);
    const auto agreed = check_fixed_fields(local.fields, central.fields, offset);
    if (!agreed) return agreed.error();
    if (excluded) {
        const auto form = check_manifest_form(local.fields, central, offset);
        if (!form) return form.error();
    }

    const Found overlap = index + 1 < layout.entries.size() ? Found::OverlapsNextMember
                                                            : Found::OverlapsCentralDirectory;
    // The data start is below 2^32 + 2^17 and every size at most 32 bits wide,
    // so these sums cannot overflow 64 bits.
    const std::uint64_t data_start = at->data_start;
    if (data_start > limit) return refusal(overlap, limit);
    // limit lies at or below cd_offset, inside the input: the test does not fire.
    const auto name = input.window(at->name_start, local.fields.file_name_length);
    if (!name) return Error::Malformed;
    if (!std::equal(name->begin(), name->end(), entry.name.begin(), entry.name.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
        return refusal(Found::NameDiffers, offset);
    }

    const std::uint64_t data_end = data_start + central.fields.compressed_size;
    if (data_end > limit) return refusal(overlap, limit);
    std::uint64_t end = data_end;
    if ((local.fields.flags & kDataDescriptorFlag) != 0) {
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
Result<HashedRanges, HashingFailure> hashed_ranges(ByteView archive, const SurveyedLayout& surveyed,
                                                   std::string_view excluded_name) {
    const ZipLayout& layout = surveyed.layout;
    const ByteReader input(archive);
    const std::vector<CdEntry>& entries = layout.entries;
    HashedRanges ranges{.members = {}, .central_directory = {}};
    ranges.members.reserve(entries.size());
    std::uint64_t covered = 0;
    bool excluded_seen = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CdEntry& entry = entries[i];
        // A member's range never runs past the next one's local header, so
        // ranges cannot overlap here; equal offsets are refused as overlap by
        // the member before.
        if (entry.local_header_offset != covered) return unhashed_at(input, covered);
        const bool excluded = entry.name == excluded_name;
        // Readers differ on which of two stores they take (the first, the
        // last), and neither is hashed.
        if (excluded && excluded_seen) {
            return refusal(Found::ManifestRepeated, entry.local_header_offset);
        }
        excluded_seen = excluded_seen || excluded;
        const std::uint64_t limit =
            i + 1 < entries.size() ? entries[i + 1].local_header_offset : layout.cd_offset;
        const auto end = member_end(input, layout, i, limit, excluded);
        if (!end) return end.error();
        if (!excluded) {
            ranges.members.push_back(NamedRange{
                .name = entry.name, .range = {.start = entry.local_header_offset, .end = *end}});
        }
        covered = *end;
    }
    if (covered != layout.cd_offset) return unhashed_at(input, covered);
    if (layout.records_end != layout.eocd_offset) return unhashed_at(input, layout.records_end);
    const auto accepted = accept_for_hashing(surveyed);
    if (!accepted) return accepted.error();
    ranges.central_directory = central_directory_ranges(layout, archive.size(), excluded_name);
    return ranges;
}

Result<HashedRanges, HashingFailure> hashed_ranges(ByteView archive,
                                                   std::string_view excluded_name) {
    const auto surveyed = survey_layout(archive);
    if (!surveyed) return surveyed.error();
    return hashed_ranges(archive, *surveyed, excluded_name);
}

}  // namespace vantrel::zip
