// parse_layout and central_directory_range on arbitrary bytes: a layout that is
// returned holds every promise its users rely on, and the range agrees with it.
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const ByteView input(data, size);
    const auto layout = zip::parse_layout(input);
    const auto range = zip::central_directory_range(input);
    if (!layout) {
        FUZZ_CHECK(!range && range.error() == layout.error());
        if (size < zip::kEndOfCentralDirLen) FUZZ_CHECK(layout.error() == Error::EocdNotFound);
        return 0;
    }
    fuzz::check_layout(input, *layout);
    FUZZ_CHECK(range && range->start == layout->cd_offset && range->end == size);
    return 0;
}
