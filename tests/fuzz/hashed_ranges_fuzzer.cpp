// hashed_ranges: on every input it accepts, every byte from 0 to the end lies
// in exactly one of the member ranges, the manifest members (local header and
// data), the manifest records' CRC-32 fields and the central directory ranges;
// the members are the layout's non-manifest entries in order, each from its
// local header, whose fields agree with its central record's; at most one
// manifest member, in the form that embed_manifest writes. An input that
// parse_layout refuses gives that Error; any other failure is a refusal at an
// offset inside the input, or a local header that is not there (Malformed).
#include <algorithm>
#include <variant>
#include <vector>

#include "binding/hashed_ranges.h"
#include "binding/manifest.h"
#include "fuzz_check.h"
#include "zip/hashed_ranges.h"

namespace {

using namespace vantrel;

// Where fields lie in the two file headers, stated apart from the engine's reader.
constexpr std::uint64_t kLocalFlags = 6;
constexpr std::uint64_t kLocalNameLength = 26;
constexpr std::uint64_t kLocalExtraLength = 28;
constexpr std::uint64_t kCentralFlags = 8;
constexpr std::uint64_t kCentralCompressedSize = 20;
constexpr std::uint64_t kCentralCrc32 = 16;
constexpr std::uint64_t kCentralMethod = 10;
constexpr std::uint64_t kCentralUncompressedSize = 24;
constexpr std::uint64_t kCentralExtraLength = 30;
constexpr std::uint64_t kDescriptorFlag = 0x0008;

struct Piece {
    std::uint64_t start;
    std::uint64_t end;
};

std::uint64_t data_start(ByteView input, std::uint64_t local) {
    return local + zip::kLocalFileHeaderLen + fuzz::le(input, local + kLocalNameLength, 2) +
           fuzz::le(input, local + kLocalExtraLength, 2);
}

// The local header's flags, method, times, CRC-32 and sizes and name agree with
// the central record's where they must; the stored data is the central record's
// compressed size long.
void check_member(ByteView input, const zip::CdEntry& entry, std::uint64_t end, bool manifest) {
    const std::uint64_t local = entry.local_header_offset;
    const std::uint64_t flags = fuzz::le(input, local + kLocalFlags, 2);
    FUZZ_CHECK(flags == fuzz::le(input, entry.cd_record_offset + kCentralFlags, 2));
    FUZZ_CHECK(fuzz::le(input, local + 8, 2) == fuzz::le(input, entry.cd_record_offset + 10, 2));
    FUZZ_CHECK(fuzz::le(input, local + kLocalNameLength, 2) == entry.name.size());
    FUZZ_CHECK(fuzz::same_bytes(fuzz::slice(input, local + 30, local + 30 + entry.name.size()),
                                fuzz::bytes_of(entry.name)));
    const bool deferred = (flags & kDescriptorFlag) != 0;
    for (std::uint64_t field = 0; field < 12; field += 4) {
        const std::uint64_t in_local = fuzz::le(input, local + 14 + field, 4);
        FUZZ_CHECK(in_local == fuzz::le(input, entry.cd_record_offset + 16 + field, 4) ||
                   (deferred && (in_local == 0 || (field > 0 && in_local == 0xFFFFFFFF))));
    }
    const std::uint64_t data_end =
        data_start(input, local) +
        fuzz::le(input, entry.cd_record_offset + kCentralCompressedSize, 4);
    if (!deferred || manifest) {
        FUZZ_CHECK(end == data_end);
        return;
    }
    // A descriptor of 12 or 20 bytes, or 16 or 24 with its signature.
    const std::uint64_t length = end - data_end;
    FUZZ_CHECK(length == 12 || length == 16 || length == 20 || length == 24);
    const std::uint64_t crc_at = length % 8 == 0 ? data_end + 4 : data_end;
    if (length % 8 == 0) FUZZ_CHECK(fuzz::le(input, data_end, 4) == zip::kDataDescriptorSignature);
    FUZZ_CHECK(fuzz::le(input, crc_at, 4) ==
               fuzz::le(input, entry.cd_record_offset + kCentralCrc32, 4));
}

// The manifest member as embed_manifest writes it: stored, general purpose
// flags 0, no extra field in either header, equal sizes (which the local
// header repeats: check_member). Nothing of it is hashed, so nothing more may
// be read from it.
void check_manifest_form(ByteView input, const zip::CdEntry& entry) {
    const std::uint64_t record = entry.cd_record_offset;
    FUZZ_CHECK(fuzz::le(input, record + kCentralMethod, 2) == zip::kMethodStored);
    FUZZ_CHECK(fuzz::le(input, record + kCentralFlags, 2) == 0);
    FUZZ_CHECK(fuzz::le(input, entry.local_header_offset + kLocalExtraLength, 2) == 0);
    FUZZ_CHECK(fuzz::le(input, record + kCentralExtraLength, 2) == 0);
    FUZZ_CHECK(fuzz::le(input, record + kCentralCompressedSize, 4) ==
               fuzz::le(input, record + kCentralUncompressedSize, 4));
}

void check_accounting(ByteView input, const zip::ZipLayout& layout,
                      const zip::HashedRanges& ranges) {
    std::vector<Piece> pieces;
    std::size_t listed = 0;
    for (const zip::CdEntry& entry : layout.entries) {
        const bool manifest = entry.name == binding::MANIFEST_PATH;
        std::uint64_t end = 0;
        if (manifest) {
            check_manifest_form(input, entry);
            end = data_start(input, entry.local_header_offset) +
                  fuzz::le(input, entry.cd_record_offset + kCentralCompressedSize, 4);
            pieces.push_back({entry.cd_record_offset + kCentralCrc32,
                              entry.cd_record_offset + kCentralCrc32 + 4});
        } else {
            FUZZ_CHECK(listed < ranges.members.size());
            const NamedRange& member = ranges.members[listed++];
            FUZZ_CHECK(member.name == entry.name &&
                       member.range.start == entry.local_header_offset);
            end = member.range.end;
        }
        check_member(input, entry, end, manifest);
        pieces.push_back({entry.local_header_offset, end});
    }
    FUZZ_CHECK(listed == ranges.members.size());
    FUZZ_CHECK(fuzz::count_named(layout, binding::MANIFEST_PATH) <= 1);
    FUZZ_CHECK(!ranges.central_directory.empty());
    for (const ByteRange& range : ranges.central_directory) {
        FUZZ_CHECK(range.start < range.end);
        pieces.push_back({range.start, range.end});
    }
    // Every byte once: sorted, the pieces tile the input from 0 to its end.
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.start < b.start; });
    std::uint64_t covered = 0;
    for (const Piece& piece : pieces) {
        FUZZ_CHECK(piece.start == covered && piece.start <= piece.end);
        covered = piece.end;
    }
    FUZZ_CHECK(covered == input.size());
    // The end record describes the records, and no ZIP64 locator precedes it.
    FUZZ_CHECK(layout.records_end == layout.eocd_offset);
    FUZZ_CHECK(fuzz::le(input, layout.eocd_offset + fuzz::end_record::kCentralDirectorySize, 4) ==
               layout.records_end - layout.cd_offset);
    FUZZ_CHECK(layout.eocd_offset < zip::kZip64EndLocatorLen ||
               fuzz::le(input, layout.eocd_offset - zip::kZip64EndLocatorLen, 4) !=
                   zip::kZip64EndLocatorSignature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const auto layout = zip::parse_layout(input);
    const auto ranges = binding::hashed_ranges(input);
    if (!layout) {
        FUZZ_CHECK(!ranges && ranges.error() == HashingFailure(layout.error()));
        return 0;
    }
    fuzz::check_layout(input, *layout);
    if (!ranges) {
        const HashingFailure failure = ranges.error();
        if (const Refusal* refusal = std::get_if<Refusal>(&failure)) {
            FUZZ_CHECK(refusal->offset < input.size());
            FUZZ_CHECK(!message(*refusal).empty());
        } else {
            FUZZ_CHECK(std::get<Error>(failure) == Error::Malformed);
        }
        return 0;
    }
    check_accounting(input, *layout, *ranges);
    return 0;
}
