// Entry spans and data ranges: where an entry's bytes and its stored data lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "zip/byte_view.h"
#include "zip/records.h"

namespace vantrel::zip {

// Where the span of layout.entries[index] ends: the next entry's local header, or
// cd_offset for the last entry. The span begins at the entry's local header.
Result<std::uint64_t> span_end(const ZipLayout& layout, std::size_t index);

// [start, end): an entry's stored data, as is, offsets into the input.
struct DataRange {
    std::uint64_t start;
    std::uint64_t end;
};

// The stored data of layout.entries[index] as its local file header describes it.
// Only that header is read; the central record's sizes are never consulted.
Result<DataRange> data_range(ByteView archive, const ZipLayout& layout, std::size_t index);

// Absent when no entry bears the name; otherwise a view into the input.
using EntryContent = std::optional<ByteView>;

// The stored data of the first entry, in local-header order, whose name equals
// name byte for byte. Nothing is copied, decompressed or CRC-checked.
Result<EntryContent> read_zip_entry_content(ByteView archive, std::string_view name);

// The name is a view into the archive, which must outlive it.
struct MemberRange {
    std::string_view name;
    DataRange range;
};

// Every entry's name and data range, in local-header order. One entry whose data
// range fails fails the whole call.
Result<std::vector<MemberRange>> member_ranges(ByteView archive);

}  // namespace vantrel::zip
