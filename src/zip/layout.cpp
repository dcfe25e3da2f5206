#include "zip/layout.h"

#include <algorithm>

#include "zip/byte_reader.h"
#include "zip/utf8.h"

namespace vantrel::zip {
namespace {

// The highest position p whose signature matches and whose comment runs exactly to
// the end of the input. A signature inside a comment can win: it lies higher.
Result<std::uint64_t> find_end_record(const ByteReader& input) {
    if (input.size() < kEndOfCentralDirLen) return Error::EocdNotFound;
    const std::uint64_t lowest =
        input.size() >= kEndOfCentralDirMaxSpan ? input.size() - kEndOfCentralDirMaxSpan : 0;
    for (std::uint64_t p = input.size() - kEndOfCentralDirLen;; --p) {
        const Window record = *input.window(p, kEndOfCentralDirLen);
        if (record.u32(0) == kEndOfCentralDirSignature &&
            input.size() - p - kEndOfCentralDirLen == record.u16(end_record::kCommentLength)) {
            return p;
        }
        if (p == lowest) return Error::EocdNotFound;
    }
}

struct EndRecord {
    std::uint64_t total_entries;
    std::uint64_t cd_offset;
};

Result<EndRecord> read_end_record(const ByteReader& input, std::uint64_t eocd_offset) {
    const Window record = *input.window(eocd_offset, kEndOfCentralDirLen);
    const std::uint64_t total_entries = record.u16(end_record::kTotalEntries);
    const std::uint64_t cd_size = record.u32(end_record::kCentralDirectorySize);
    const std::uint64_t cd_offset = record.u32(end_record::kCentralDirectoryOffset);
    if (total_entries == kZip64Marker16 || cd_size == kZip64Marker32 ||
        cd_offset == kZip64Marker32) {
        return Error::Zip64Unsupported;
    }
    if (cd_offset > eocd_offset) return Error::CentralDirectoryOutOfRange;
    return EndRecord{total_entries, cd_offset};
}

// One central directory file header at pos, tested in full before it is kept.
Result<CdEntry> read_cd_record(const ByteReader& input, std::uint64_t pos,
                               std::uint64_t cd_offset, std::uint64_t eocd_offset) {
    const auto fixed = input.window(pos, kCentralFileHeaderLen);
    if (!fixed || fixed->u32(0) != kCentralFileHeaderSignature) return Error::Malformed;

    const std::uint64_t local_header_offset = fixed->u32(central_header::kLocalHeaderOffset);
    if (local_header_offset == kZip64Marker32) return Error::Zip64Unsupported;

    const std::uint64_t name_len = fixed->u16(central_header::kFileNameLength);
    const auto name = input.window(pos + kCentralFileHeaderLen, name_len);
    if (!name) return Error::Malformed;
    if (!is_valid_utf8(name->bytes())) return Error::InvalidEntryName;

    if (local_header_offset >= cd_offset) return Error::CentralDirectoryOutOfRange;

    const std::uint64_t record_len = kCentralFileHeaderLen + name_len +
                                     fixed->u16(central_header::kExtraFieldLength) +
                                     fixed->u16(central_header::kFileCommentLength);
    if (record_len > eocd_offset - pos) return Error::Malformed;

    const ByteView name_bytes = name->bytes();
    return CdEntry{
        .name = std::string(name_bytes.begin(), name_bytes.end()),
        .local_header_offset = local_header_offset,
        .cd_record_offset = pos,
        .cd_record_len = record_len,
    };
}

}  // namespace

Result<ZipLayout> parse_layout(ByteView archive) {
    const ByteReader input(archive);
    const auto eocd_offset = find_end_record(input);
    if (!eocd_offset) return eocd_offset.error();
    const auto end = read_end_record(input, *eocd_offset);
    if (!end) return end.error();

    ZipLayout layout{.entries = {},
                     .cd_offset = end->cd_offset,
                     .records_end = end->cd_offset,
                     .eocd_offset = *eocd_offset};
    layout.entries.reserve(end->total_entries);
    for (std::uint64_t i = 0; i < end->total_entries; ++i) {
        auto entry = read_cd_record(input, layout.records_end, layout.cd_offset, layout.eocd_offset);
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

Result<CentralDirectoryRange> central_directory_range(ByteView archive) {
    const auto layout = parse_layout(archive);
    if (!layout) return layout.error();
    if (layout->cd_offset > archive.size() || layout->cd_offset > layout->eocd_offset) {
        return Error::CentralDirectoryOutOfRange;
    }
    return CentralDirectoryRange{.start = layout->cd_offset, .end = archive.size()};
}

}  // namespace vantrel::zip
