#include "zip/entry.h"

#include <algorithm>

#include "zip/byte_reader.h"
#include "zip/layout.h"
#include "zip/reader.h"

namespace vantrel::zip {

Result<std::uint64_t> span_end(const ZipLayout& layout, std::size_t index) {
    const std::uint64_t start = layout.entries[index].local_header_offset;
    std::uint64_t end = layout.cd_offset;
    if (index + 1 < layout.entries.size()) {
        end = layout.entries[index + 1].local_header_offset;
        if (end > layout.cd_offset) return Error::CentralDirectoryOutOfRange;
    }
    if (end < start) return Error::CentralDirectoryOutOfRange;
    return end;
}

Result<LocalHeaderAt> local_header_at(const ByteReader& input, std::uint64_t offset) {
    const auto fixed = input.fixed<kLocalFileHeaderLen>(offset);
    if (!fixed) return Error::Malformed;
    const LocalFileHeader header = read_local_header(*fixed);
    if (header.signature != kLocalFileHeaderSignature) return Error::Malformed;
    const std::uint64_t name_start = offset + kLocalFileHeaderLen;
    return LocalHeaderAt{
        .header = header,
        .name_start = name_start,
        .data_start =
            name_start + header.fields.file_name_length + header.fields.extra_field_length,
    };
}

Result<ByteRange> data_range(ByteView archive, const ZipLayout& layout, std::size_t index) {
    const ByteReader input(archive);
    const auto local = local_header_at(input, layout.entries[index].local_header_offset);
    if (!local) return local.error();

    const auto span_limit = span_end(layout, index);
    if (!span_limit) return span_limit.error();

    // The data start is below 2^32 + 2^17 and the size at most 32 bits wide, so
    // the sum cannot overflow 64 bits.
    const std::uint64_t start = local->data_start;
    const std::uint64_t end = start + local->header.fields.compressed_size;
    if (end > *span_limit) return Error::CentralDirectoryOutOfRange;
    // Follows from the test above for a layout from parse_layout, whose cd_offset
    // lies inside the input; kept so that no layout can lead to a read outside it.
    if (end > input.size()) return Error::Malformed;
    return ByteRange{.start = start, .end = end};
}

Result<EntryContent> read_zip_entry_content(ByteView archive, std::string_view name) {
    const auto layout = parse_layout(archive);
    if (!layout) return layout.error();
    const auto& entries = layout->entries;
    const auto match = std::find_if(entries.begin(), entries.end(),
                                    [name](const CdEntry& entry) { return entry.name == name; });
    if (match == entries.end()) return EntryContent{};

    const auto range =
        data_range(archive, *layout, static_cast<std::size_t>(match - entries.begin()));
    if (!range) return range.error();
    // data_range has checked that the range lies inside the input: the test
    // does not fire.
    const auto data = ByteReader(archive).window(range->start, range->end - range->start);
    if (!data) return Error::Malformed;
    return EntryContent{*data};
}

Result<std::vector<NamedRange>> member_ranges(ByteView archive) {
    auto layout = parse_layout(archive);
    if (!layout) return layout.error();
    std::vector<NamedRange> members;
    members.reserve(layout->entries.size());
    for (std::size_t i = 0; i < layout->entries.size(); ++i) {
        const auto range = data_range(archive, *layout, i);
        if (!range) return range.error();
        members.push_back(NamedRange{.name = layout->entries[i].name, .range = *range});
    }
    return members;
}

}  // namespace vantrel::zip
