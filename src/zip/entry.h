// Entry spans and data ranges: where an entry's bytes and its stored data lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bytes/byte_view.h"
#include "bytes/range.h"
#include "error/result.h"
#include "zip/byte_reader.h"
#include "zip/records.h"

namespace vantrel::zip {

// Where the span of layout.entries[index] ends: the next entry's local header, or
// cd_offset for the last entry. The span begins at the entry's local header.
Result<std::uint64_t> span_end(const ZipLayout& layout, std::size_t index);

// The local file header at offset as every reader of entries takes it: its 30
// fixed bytes inside the input and its signature 0x04034b50, or Malformed; with
// where its name and its stored data begin (the sums cannot overflow: every
// term is at most 32 bits wide).
struct LocalHeaderAt {
    LocalFileHeader header;
    std::uint64_t name_start;  // offset + 30
    std::uint64_t data_start;  // after the name and the extra field
};

Result<LocalHeaderAt> local_header_at(const ByteReader& input, std::uint64_t offset);

// The stored data of layout.entries[index] as its local file header describes it.
// Only that header is read; the central record's sizes are never consulted.
Result<ByteRange> data_range(ByteView archive, const ZipLayout& layout, std::size_t index);

// Absent when no entry bears the name; otherwise a view into the input.
using EntryContent = std::optional<ByteView>;

// The stored data of the first entry, in local-header order, whose name equals
// name byte for byte. Nothing is copied, decompressed or CRC-checked.
Result<EntryContent> read_zip_entry_content(ByteView archive, std::string_view name);

// Every entry's name and data range, in local-header order. One entry whose data
// range fails fails the whole call.
Result<std::vector<NamedRange>> member_ranges(ByteView archive);

}  // namespace vantrel::zip
