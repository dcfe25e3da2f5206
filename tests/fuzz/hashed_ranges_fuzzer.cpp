// hashed_ranges: every range lies inside the input and no two overlap; the
// member ranges ascend in layout order, each from its entry's local header, and
// end before the central directory, the central directory ranges lie between
// its start and the end of the input and end with it. An Error is the parse's,
// or one of the two kinds that an extent fails with.
#include "binding/hashed_ranges.h"
#include "binding/manifest.h"
#include "fuzz_check.h"
#include "zip/hashed_ranges.h"

namespace {

using namespace vantrel;

// Where fields lie in the two file headers, stated apart from the engine's reader.
constexpr std::uint64_t kLocalFlags = 6;
constexpr std::uint64_t kLocalCompressedSize = 18;
constexpr std::uint64_t kLocalNameLength = 26;
constexpr std::uint64_t kLocalExtraLength = 28;
constexpr std::uint64_t kCentralCompressedSize = 20;
constexpr std::uint64_t kDescriptorFlag = 0x0008;

// A member ends where its stored data ends, the data sized by its local header;
// or, when the local header defers to a data descriptor, 12 or 16 bytes after
// the data that its central record sizes. hashed_ranges has read the whole local
// header.
void check_extent(ByteView input, const zip::CdEntry& entry, const zip::ByteRange& extent) {
    const std::uint64_t local = entry.local_header_offset;
    FUZZ_CHECK(extent.start == local);
    const std::uint64_t data_start = local + zip::kLocalFileHeaderLen +
                                     fuzz::le(input, local + kLocalNameLength, 2) +
                                     fuzz::le(input, local + kLocalExtraLength, 2);
    if ((fuzz::le(input, local + kLocalFlags, 2) & kDescriptorFlag) == 0) {
        FUZZ_CHECK(extent.end == data_start + fuzz::le(input, local + kLocalCompressedSize, 4));
        return;
    }
    const std::uint64_t data_end =
        data_start + fuzz::le(input, entry.cd_record_offset + kCentralCompressedSize, 4);
    FUZZ_CHECK(extent.end == data_end + 12 || extent.end == data_end + 16);
}

void check_ranges(ByteView input, const zip::ZipLayout& layout, const zip::HashedRanges& ranges) {
    std::size_t listed = 0;
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        if (layout.entries[i].name == binding::MANIFEST_PATH) continue;
        FUZZ_CHECK(listed < ranges.members.size());
        const zip::MemberExtent& member = ranges.members[listed++];
        FUZZ_CHECK(member.name == layout.entries[i].name);
        FUZZ_CHECK(previous_end <= member.extent.start);
        FUZZ_CHECK(member.extent.start + zip::kLocalFileHeaderLen <= member.extent.end);
        FUZZ_CHECK(member.extent.end <= layout.cd_offset && layout.cd_offset <= input.size());
        check_extent(input, layout.entries[i], member.extent);
        previous_end = member.extent.end;
    }
    FUZZ_CHECK(listed == ranges.members.size());

    FUZZ_CHECK(!ranges.central_directory.empty());
    previous_end = layout.cd_offset;
    for (const zip::ByteRange& range : ranges.central_directory) {
        FUZZ_CHECK(previous_end <= range.start && range.start < range.end);
        previous_end = range.end;
    }
    FUZZ_CHECK(previous_end == input.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const auto layout = zip::parse_layout(input);
    const auto ranges = binding::hashed_ranges(input);
    if (!layout) {
        FUZZ_CHECK(!ranges && ranges.error() == layout.error());
        return 0;
    }
    fuzz::check_layout(input, *layout);
    if (!ranges) {
        FUZZ_CHECK(ranges.error() == Error::Malformed || ranges.error() == Error::MemberExtentUnknown);
        return 0;
    }
    check_ranges(input, *layout, *ranges);
    return 0;
}
