// parse_layout and central_directory_range on arbitrary bytes: a layout that is
// returned holds every promise its users rely on, its end record is the highest
// one that reaches the end of the input, and the range agrees with it.
#include "fuzz_check.h"

namespace {

using namespace vantrel;
using fuzz::le;

// Whether an end record at p would run exactly to the end of the input.
bool end_record_at(ByteView input, std::uint64_t p) {
    return le(input, p, 4) == zip::kEndOfCentralDirSignature &&
           p + zip::kEndOfCentralDirLen + le(input, p + fuzz::end_record::kCommentLength, 2) ==
               input.size();
}

// The search, written out plainly: the highest passing position no further
// back than the longest comment allows, or none.
std::optional<std::uint64_t> reference_end_record(ByteView input) {
    if (input.size() < zip::kEndOfCentralDirLen) return std::nullopt;
    const std::uint64_t highest = input.size() - zip::kEndOfCentralDirLen;
    for (std::uint64_t back = 0; back <= 0xFFFF && back <= highest; ++back) {
        if (end_record_at(input, highest - back)) return highest - back;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const auto layout = zip::parse_layout(input);
    const auto range = zip::central_directory_range(input);
    const auto end_record = reference_end_record(input);
    if (!layout) {
        fuzz::check_parse_error_passes_through(range, layout);
        FUZZ_CHECK((layout.error() == Error::EocdNotFound) == !end_record.has_value());
        return 0;
    }
    FUZZ_CHECK(end_record && *end_record == layout->eocd_offset);
    fuzz::check_layout(input, *layout);
    FUZZ_CHECK(fuzz::le(input, layout->eocd_offset + fuzz::end_record::kCentralDirectorySize, 4) !=
               zip::kZip64Marker32);
    FUZZ_CHECK(range && range->start == layout->cd_offset && range->end == size);
    return 0;
}
