// fill_placeholder: a document that it fills is the input with the store in
// place of the manifest member's zero bytes and the store's CRC-32 in the two
// fields, and nothing else changed; its hashed ranges are the input's, holding
// the same bytes. A store one byte longer is refused. A failure is
// hashed_ranges' when that refuses the input, else one of the four kinds of
// fill_placeholder.
#include <variant>
#include <vector>

#include "binding/hashed_ranges.h"
#include "binding/placeholder.h"
#include "crc32/crc32.h"
#include "fuzz_check.h"

namespace {

using namespace vantrel;

// Where the CRC-32 lies in each file header, stated apart from the engine.
constexpr std::uint64_t kLocalCrc32 = 14;
constexpr std::uint64_t kCentralCrc32 = 16;

bool is_fill_error(const HashingFailure& failure) {
    const Error* error = std::get_if<Error>(&failure);
    if (error == nullptr) return false;
    return *error == Error::StoreMissing || *error == Error::PlaceholderNotStored ||
           *error == Error::PlaceholderNotZero || *error == Error::PlaceholderSizeDiffers;
}

std::vector<std::uint8_t> written(const binding::PlannedDocument& document) {
    std::vector<std::uint8_t> out(document.output_size());
    document.write_to(out);
    return out;
}

// Every byte outside the store and the two CRC-32 fields is the input's.
void check_filled(ByteView input, ByteView out, ByteView store, const zip::ZipLayout& layout) {
    FUZZ_CHECK(out.size() == input.size());
    FUZZ_CHECK(fuzz::count_named(layout, binding::MANIFEST_PATH) == 1);
    const auto manifest = zip::read_zip_entry_content(input, binding::MANIFEST_PATH);
    FUZZ_CHECK(manifest && manifest->has_value() && (*manifest)->size() == store.size());
    const std::uint64_t data_start = static_cast<std::uint64_t>((*manifest)->data() - input.data());
    std::vector<bool> free(input.size(), false);
    for (std::uint64_t i = 0; i < store.size(); ++i) free[data_start + i] = true;
    for (const zip::CdEntry& entry : layout.entries) {
        if (entry.name != binding::MANIFEST_PATH) continue;
        const std::uint32_t crc = crc32::crc32(store);
        FUZZ_CHECK(fuzz::le(out, entry.local_header_offset + kLocalCrc32, 4) == crc);
        FUZZ_CHECK(fuzz::le(out, entry.cd_record_offset + kCentralCrc32, 4) == crc);
        for (std::uint64_t i = 0; i < 4; ++i) {
            free[entry.local_header_offset + kLocalCrc32 + i] = true;
            free[entry.cd_record_offset + kCentralCrc32 + i] = true;
        }
    }
    for (std::uint64_t i = 0; i < input.size(); ++i) {
        FUZZ_CHECK(free[i] ? (i < data_start || i >= data_start + store.size() ||
                              out[i] == store[i - data_start])
                           : out[i] == input[i]);
    }
    const auto before = binding::hashed_ranges(input);
    const auto after = binding::hashed_ranges(out);
    FUZZ_CHECK(before && after);
    FUZZ_CHECK(before->central_directory.size() == after->central_directory.size());
    for (std::size_t i = 0; i < before->central_directory.size(); ++i) {
        const ByteRange range = before->central_directory[i];
        FUZZ_CHECK(range.start == after->central_directory[i].start &&
                   range.end == after->central_directory[i].end);
        FUZZ_CHECK(fuzz::same_bytes(fuzz::slice(input, range.start, range.end),
                                    fuzz::slice(out, range.start, range.end)));
    }
    FUZZ_CHECK(before->members.size() == after->members.size());
    for (const NamedRange& member : before->members) {
        FUZZ_CHECK(fuzz::same_bytes(fuzz::slice(input, member.range.start, member.range.end),
                                    fuzz::slice(out, member.range.start, member.range.end)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    // A store of the length of the manifest member's data as its local header
    // gives it, where there is one, so that fills are reached.
    const auto manifest = zip::read_zip_entry_content(input, binding::MANIFEST_PATH);
    const std::size_t length = manifest && manifest->has_value() ? (*manifest)->size() : 0;
    std::vector<std::uint8_t> store(length + 1);
    for (std::size_t i = 0; i < store.size(); ++i) store[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const ByteView fitting(store.data(), length);

    const auto hashed = binding::hashed_ranges(input);
    const auto filled = binding::plan_fill_placeholder(input, fitting);
    const auto longer = binding::plan_fill_placeholder(input, ByteView(store));
    if (!hashed) {
        FUZZ_CHECK(!filled && filled.error() == hashed.error());
        FUZZ_CHECK(!longer && longer.error() == hashed.error());
        return 0;
    }
    if (!filled) {
        FUZZ_CHECK(is_fill_error(filled.error()));
        FUZZ_CHECK(!longer && is_fill_error(longer.error()));
        return 0;
    }
    FUZZ_CHECK(!longer && longer.error() == HashingFailure(Error::PlaceholderSizeDiffers));
    const auto layout = zip::parse_layout(input);
    FUZZ_CHECK(layout.has_value());
    const std::vector<std::uint8_t> out = written(*filled);
    check_filled(input, out, fitting, *layout);
    return 0;
}
