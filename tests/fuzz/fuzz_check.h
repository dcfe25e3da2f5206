// Invariant checks shared by the fuzz targets. A broken invariant prints what
// broke and aborts, which libFuzzer and the regression runner both report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/byte_view.h"
#include "error/result.h"
#include "zip/entry.h"
#include "zip/layout.h"
#include "zip/records.h"
#include "zip/utf8.h"

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace vantrel::fuzz {

// Where the fields the checks read lie in each record, stated here apart from
// the engine's reader so that the checks do not take its word for them.
namespace end_record {
inline constexpr std::uint64_t kTotalEntries = 10;
inline constexpr std::uint64_t kCentralDirectorySize = 12;
inline constexpr std::uint64_t kCentralDirectoryOffset = 16;
inline constexpr std::uint64_t kCommentLength = 20;
}  // namespace end_record
namespace central_header {
inline constexpr std::uint64_t kFileNameLength = 28;
inline constexpr std::uint64_t kLocalHeaderOffset = 42;
}  // namespace central_header
namespace zip64_locator {
inline constexpr std::uint64_t kEndRecordOffset = 8;
}  // namespace zip64_locator
namespace zip64_end_record {
inline constexpr std::uint64_t kEntriesOnDisk = 24;
inline constexpr std::uint64_t kTotalEntries = 32;
inline constexpr std::uint64_t kCentralDirectoryOffset = 48;
}  // namespace zip64_end_record

inline std::uint64_t le(ByteView input, std::uint64_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | input[at + static_cast<std::uint64_t>(i)];
    return value;
}

// Whether part is a view of bytes inside input (an empty part anywhere in it).
inline bool inside(ByteView input, ByteView part) {
    const auto begin = reinterpret_cast<std::uintptr_t>(input.data());
    const auto first = reinterpret_cast<std::uintptr_t>(part.data());
    return first >= begin && first - begin <= input.size() &&
           part.size() <= input.size() - (first - begin);
}

inline ByteView bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline ByteView slice(ByteView input, std::uint64_t start, std::uint64_t end) {
    FUZZ_CHECK(start <= end && end <= input.size());
    return input.subspan(start, end - start);
}

// Classic algorithms rather than std::ranges throughout the fuzz targets:
// libc++ 14 (clang 14's, as on older macOS) lacks most range algorithms.
inline bool same_bytes(ByteView a, ByteView b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The layout's entries that carry name.
inline std::size_t count_named(const zip::ZipLayout& layout, std::string_view name) {
    const auto named = [&](const zip::CdEntry& entry) { return entry.name == name; };
    return static_cast<std::size_t>(
        std::count_if(layout.entries.begin(), layout.entries.end(), named));
}

// Everything a layout from parse_layout promises about the input it came from.
inline void check_layout(ByteView input, const zip::ZipLayout& layout) {
    using namespace zip;
    const std::uint64_t size = input.size();
    FUZZ_CHECK(layout.eocd_offset <= size && kEndOfCentralDirLen <= size - layout.eocd_offset);
    FUZZ_CHECK(le(input, layout.eocd_offset, 4) == kEndOfCentralDirSignature);
    const std::uint64_t comment_len = le(input, layout.eocd_offset + end_record::kCommentLength, 2);
    FUZZ_CHECK(layout.eocd_offset + kEndOfCentralDirLen + comment_len == size);
    FUZZ_CHECK(layout.cd_offset ==
               le(input, layout.eocd_offset + end_record::kCentralDirectoryOffset, 4));
    FUZZ_CHECK(layout.cd_offset <= layout.eocd_offset && layout.cd_offset < kZip64Marker32);
    FUZZ_CHECK(layout.entries.size() ==
               le(input, layout.eocd_offset + end_record::kTotalEntries, 2));
    FUZZ_CHECK(layout.entries.size() < kZip64Marker16);

    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const CdEntry& entry = layout.entries[i];
        FUZZ_CHECK(entry.local_header_offset < layout.cd_offset);
        FUZZ_CHECK(entry.cd_record_len >= kCentralFileHeaderLen);
        FUZZ_CHECK(entry.cd_record_offset >= layout.cd_offset);
        FUZZ_CHECK(entry.cd_record_len <= layout.eocd_offset - entry.cd_record_offset);
        FUZZ_CHECK(le(input, entry.cd_record_offset, 4) == kCentralFileHeaderSignature);
        FUZZ_CHECK(entry.local_header_offset ==
                   le(input, entry.cd_record_offset + central_header::kLocalHeaderOffset, 4));
        const std::uint64_t name_len =
            le(input, entry.cd_record_offset + central_header::kFileNameLength, 2);
        const ByteView name = slice(input, entry.cd_record_offset + kCentralFileHeaderLen,
                                    entry.cd_record_offset + kCentralFileHeaderLen + name_len);
        FUZZ_CHECK(same_bytes(name, bytes_of(entry.name)));
        FUZZ_CHECK(is_valid_utf8(name));
        if (i > 0) {
            const CdEntry& previous = layout.entries[i - 1];
            FUZZ_CHECK(previous.local_header_offset <= entry.local_header_offset);
            // Stable: records sharing an offset keep their central directory order.
            if (previous.local_header_offset == entry.local_header_offset) {
                FUZZ_CHECK(previous.cd_record_offset < entry.cd_record_offset);
            }
        }
    }

    // In central directory order the records follow one another from cd_offset.
    std::vector<std::uint64_t> order(layout.entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
        return layout.entries[a].cd_record_offset < layout.entries[b].cd_record_offset;
    });
    std::uint64_t next = layout.cd_offset;
    for (const std::uint64_t i : order) {
        FUZZ_CHECK(layout.entries[i].cd_record_offset == next);
        next += layout.entries[i].cd_record_len;
    }
    FUZZ_CHECK(next <= layout.eocd_offset);
    FUZZ_CHECK(layout.records_end == next);
}

// Whether a ZIP64 end record lies at offset and states other counts or another
// central directory offset than the layout.
inline bool zip64_end_record_differs(ByteView input, std::uint64_t offset,
                                     const zip::ZipLayout& layout) {
    if (offset > input.size() || input.size() - offset < zip::kZip64EndOfCentralDirLen)
        return false;
    if (le(input, offset, 4) != zip::kZip64EndOfCentralDirSignature) return false;
    return le(input, offset + zip64_end_record::kEntriesOnDisk, 8) != layout.entries.size() ||
           le(input, offset + zip64_end_record::kTotalEntries, 8) != layout.entries.size() ||
           le(input, offset + zip64_end_record::kCentralDirectoryOffset, 8) != layout.cd_offset;
}

// Whether a reader can find records that the layout does not list: a record
// signature right where the listed records end, or a ZIP64 end record that
// differs, found through the locator before the end record or right before
// that locator. Rebuilds refuse such an input as Malformed.
inline bool has_uncounted_records(ByteView input, const zip::ZipLayout& layout) {
    const std::uint64_t end = layout.records_end;
    if (end + 4 <= layout.eocd_offset && le(input, end, 4) == zip::kCentralFileHeaderSignature)
        return true;
    if (layout.eocd_offset < zip::kZip64EndLocatorLen) return false;
    const std::uint64_t locator = layout.eocd_offset - zip::kZip64EndLocatorLen;
    if (le(input, locator, 4) != zip::kZip64EndLocatorSignature) return false;
    const std::uint64_t pointed = le(input, locator + zip64_locator::kEndRecordOffset, 8);
    return zip64_end_record_differs(input, pointed, layout) ||
           (locator >= zip::kZip64EndOfCentralDirLen &&
            zip64_end_record_differs(input, locator - zip::kZip64EndOfCentralDirLen, layout));
}

// The names of a layout's entries, each once, in layout order.
inline std::vector<std::string> distinct_names(const zip::ZipLayout& layout) {
    std::vector<std::string> names;
    for (const zip::CdEntry& entry : layout.entries) {
        if (std::find(names.begin(), names.end(), entry.name) == names.end()) {
            names.emplace_back(entry.name);
        }
    }
    return names;
}

}  // namespace vantrel::fuzz

namespace vantrel::fuzz {

// The outcome that every entry point returns for an archive parse_layout
// refuses: that very Error, and nothing else.
template <class T>
void check_parse_error_passes_through(const Result<T>& result,
                                      const Result<zip::ZipLayout>& layout) {
    FUZZ_CHECK(!layout.has_value());
    FUZZ_CHECK(!result.has_value() && result.error() == layout.error());
}

// The stored bytes of layout.entries[index], when its data range can be read.
inline std::optional<ByteView> stored_data(ByteView archive, const zip::ZipLayout& layout,
                                           std::size_t index) {
    const auto range = zip::data_range(archive, layout, index);
    if (!range) return std::nullopt;
    return slice(archive, range->start, range->end);
}

// A central directory record's bytes without its relative offset of local header.
inline void check_same_record_but_offset(ByteView a, const zip::CdEntry& in_a, ByteView b,
                                         const zip::CdEntry& in_b) {
    FUZZ_CHECK(in_a.cd_record_len == in_b.cd_record_len);
    const ByteView ra = slice(a, in_a.cd_record_offset, in_a.cd_record_offset + in_a.cd_record_len);
    const ByteView rb = slice(b, in_b.cd_record_offset, in_b.cd_record_offset + in_b.cd_record_len);
    const std::uint64_t field = central_header::kLocalHeaderOffset;
    FUZZ_CHECK(same_bytes(ra.first(field), rb.first(field)));
    FUZZ_CHECK(same_bytes(ra.subspan(field + 4), rb.subspan(field + 4)));
}

// A rebuilt archive ends with a written end record: single disk, no comment,
// and a central directory size that covers its records exactly, with nothing
// between the last record and the end record.
inline void check_written_end_record(ByteView out, const zip::ZipLayout& layout) {
    const std::uint64_t eocd = layout.eocd_offset;
    FUZZ_CHECK(eocd + zip::kEndOfCentralDirLen == out.size());
    FUZZ_CHECK(le(out, eocd + 4, 2) == 0 && le(out, eocd + 6, 2) == 0);
    FUZZ_CHECK(le(out, eocd + 8, 2) == le(out, eocd + end_record::kTotalEntries, 2));
    FUZZ_CHECK(le(out, eocd + end_record::kCentralDirectorySize, 4) == eocd - layout.cd_offset);
    std::uint64_t records_end = layout.cd_offset;
    for (const zip::CdEntry& entry : layout.entries) {
        records_end = std::max(records_end, entry.cd_record_offset + entry.cd_record_len);
    }
    FUZZ_CHECK(records_end == eocd);
}

}  // namespace vantrel::fuzz
