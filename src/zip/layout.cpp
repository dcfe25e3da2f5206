#include "zip/layout.h"

#include <algorithm>
#include <utility>

#include "zip/byte_reader.h"
#include "zip/reader.h"
#include "zip/utf8.h"

namespace vantrel::zip {
namespace {

struct FoundEndRecord {
    std::uint64_t offset;
    EndOfCentralDirectory record;
};

// The highest position whose signature matches and whose comment runs exactly to
// the end of the input. A signature inside a comment can win: it lies higher.
Result<FoundEndRecord> find_end_record(const ByteReader& input) {
    if (input.size() < kEndOfCentralDirLen) return Error::EocdNotFound;
    const std::uint64_t lowest =
        input.size() >= kEndOfCentralDirMaxSpan ? input.size() - kEndOfCentralDirMaxSpan : 0;
    for (std::uint64_t p = input.size() - kEndOfCentralDirLen;; --p) {
        // p + kEndOfCentralDirLen <= input.size(): the test does not fire.
        const auto fixed = input.fixed<kEndOfCentralDirLen>(p);
        if (!fixed) return Error::EocdNotFound;
        const EndOfCentralDirectory record = read_end_record(*fixed);
        if (record.signature == kEndOfCentralDirSignature &&
            input.size() - p - kEndOfCentralDirLen == record.comment_length) {
            return FoundEndRecord{.offset = p, .record = record};
        }
        if (p == lowest) return Error::EocdNotFound;
    }
}

Result<std::uint64_t> checked_cd_offset(const EndOfCentralDirectory& record,
                                        std::uint64_t eocd_offset) {
    if (record.total_entries == kZip64Marker16 || record.cd_size == kZip64Marker32 ||
        record.cd_offset == kZip64Marker32) {
        return Error::Zip64Unsupported;
    }
    if (record.cd_offset > eocd_offset) return Error::CentralDirectoryOutOfRange;
    return std::uint64_t{record.cd_offset};
}

// One central directory file header at pos, tested in full before it is kept.
Result<CdEntry> read_cd_record(const ByteReader& input, std::uint64_t pos, std::uint64_t cd_offset,
                               std::uint64_t eocd_offset) {
    const auto fixed = input.fixed<kCentralFileHeaderLen>(pos);
    if (!fixed) return Error::Malformed;
    const CentralFileHeader header = read_central_header(*fixed);
    if (header.signature != kCentralFileHeaderSignature) return Error::Malformed;

    const std::uint64_t local_header_offset = header.local_header_offset;
    if (local_header_offset == kZip64Marker32) return Error::Zip64Unsupported;

    const std::uint64_t name_len = header.fields.file_name_length;
    const auto name = input.window(pos + kCentralFileHeaderLen, name_len);
    if (!name) return Error::Malformed;
    if (!is_valid_utf8(*name)) return Error::InvalidEntryName;

    if (local_header_offset >= cd_offset) return Error::CentralDirectoryOutOfRange;

    const std::uint64_t record_len = kCentralFileHeaderLen + name_len +
                                     header.fields.extra_field_length + header.file_comment_length;
    if (record_len > eocd_offset - pos) return Error::Malformed;

    return CdEntry{
        .name = std::string_view(reinterpret_cast<const char*>(name->data()), name->size()),
        .local_header_offset = local_header_offset,
        .cd_record_offset = pos,
        .cd_record_len = record_len,
    };
}

bool holds_signature(const ByteReader& input, std::uint64_t offset, std::uint64_t limit,
                     std::uint32_t signature) {
    if (offset > limit || limit - offset < sizeof signature) return false;
    const auto bytes = input.fixed<sizeof signature>(offset);
    return bytes && FixedFields(*bytes).u32<0>() == signature;
}

// The records found from where the counted ones end: walked on, without a gap,
// for as long as a record signature stands before the end record. A record
// whose lengths run past the end record still counts: a reader would try it.
std::uint64_t further_records(const ByteReader& input, std::uint64_t pos,
                              std::uint64_t eocd_offset) {
    std::uint64_t found = 0;
    while (holds_signature(input, pos, eocd_offset, kCentralFileHeaderSignature)) {
        ++found;
        const auto fixed = input.fixed<kCentralFileHeaderLen>(pos);
        if (!fixed || kCentralFileHeaderLen > eocd_offset - pos) break;
        const CentralFileHeader header = read_central_header(*fixed);
        const std::uint64_t record_len = kCentralFileHeaderLen + header.fields.file_name_length +
                                         header.fields.extra_field_length +
                                         header.file_comment_length;
        if (record_len > eocd_offset - pos) break;
        pos += record_len;
    }
    return found;
}

std::optional<Zip64EndRecordSeen> zip64_end_record_at(const ByteReader& input,
                                                      std::uint64_t offset) {
    const auto fixed = input.fixed<kZip64EndOfCentralDirLen>(offset);
    if (!fixed) return std::nullopt;
    const Zip64EndOfCentralDirectory record = read_zip64_end_record(*fixed);
    if (record.signature != kZip64EndOfCentralDirSignature) return std::nullopt;
    return Zip64EndRecordSeen{.offset = offset, .record = record};
}

}  // namespace

// The one maker of LayoutFindings.
struct LayoutSurveyor {
    // What lies around the counted records: further records, and a ZIP64
    // locator right before the end record with the ZIP64 end records it leads
    // readers to.
    static LayoutFindings findings(const ByteReader& input, const ZipLayout& layout) {
        LayoutFindings seen;
        seen.records_found =
            layout.entries.size() + further_records(input, layout.records_end, layout.eocd_offset);
        if (layout.eocd_offset < kZip64EndLocatorLen) return seen;
        const std::uint64_t locator_offset = layout.eocd_offset - kZip64EndLocatorLen;
        // The locator's bytes end where the end record, which lies inside the
        // input, begins: the test does not fire.
        const auto fixed = input.fixed<kZip64EndLocatorLen>(locator_offset);
        if (!fixed) return seen;
        const Zip64EndLocator locator = read_zip64_locator(*fixed);
        if (locator.signature != kZip64EndLocatorSignature) return seen;
        seen.zip64_locator_offset = locator_offset;
        seen.zip64_pointed = zip64_end_record_at(input, locator.end_record_offset);
        if (locator_offset >= kZip64EndOfCentralDirLen) {
            seen.zip64_before_locator =
                zip64_end_record_at(input, locator_offset - kZip64EndOfCentralDirLen);
        }
        return seen;
    }
};

Result<ZipLayout> parse_layout(ByteView archive) {
    const ByteReader input(archive);
    const auto end = find_end_record(input);
    if (!end) return end.error();
    const auto cd_offset = checked_cd_offset(end->record, end->offset);
    if (!cd_offset) return cd_offset.error();

    ZipLayout layout{.entries = {},
                     .cd_offset = *cd_offset,
                     .records_end = *cd_offset,
                     .eocd_offset = end->offset,
                     .end_record = end->record};
    const std::uint64_t total_entries = end->record.total_entries;
    layout.entries.reserve(total_entries);
    for (std::uint64_t i = 0; i < total_entries; ++i) {
        auto entry =
            read_cd_record(input, layout.records_end, layout.cd_offset, layout.eocd_offset);
        if (!entry) return entry.error();
        layout.records_end += entry->cd_record_len;
        layout.entries.push_back(std::move(entry).value());
    }
    // Writers put the records in local-header order, so the sort seldom has
    // anything to do; checking first spares its buffer and its moves.
    const auto by_local_header = [](const CdEntry& a, const CdEntry& b) {
        return a.local_header_offset < b.local_header_offset;
    };
    if (!std::is_sorted(layout.entries.begin(), layout.entries.end(), by_local_header)) {
        std::stable_sort(layout.entries.begin(), layout.entries.end(), by_local_header);
    }
    return layout;
}

Result<SurveyedLayout> survey_layout(ByteView archive) {
    auto layout = parse_layout(archive);
    if (!layout) return layout.error();
    LayoutFindings seen = LayoutSurveyor::findings(ByteReader(archive), *layout);
    return SurveyedLayout{.layout = std::move(layout).value(), .seen = std::move(seen)};
}

// parse_layout has refused a central directory offset past the end record, so
// the range lies inside the input.
Result<ByteRange> central_directory_range(ByteView archive) {
    const auto layout = parse_layout(archive);
    if (!layout) return layout.error();
    return ByteRange{.start = layout->cd_offset, .end = archive.size()};
}

}  // namespace vantrel::zip
