// The single-write plans against the engine's two-step composition: embedding
// (removal, then insertion into removal's output) and removal must give the same
// bytes or the same Error either way. The first input byte sizes the store.
#include "fuzz_check.h"
#include "rebuild_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    if (size == 0) return 0;
    const ByteView input(data + 1, size - 1);
    const std::size_t store_size = std::min<std::size_t>(data[0], input.size());
    const ByteView store = input.first(store_size);
    const ByteView document = input.subspan(store_size);

    FUZZ_CHECK(testing::single_write_embed(document, store) ==
               testing::two_step_embed(document, store));
    FUZZ_CHECK(testing::single_write_remove(document) == testing::reference_remove(document));
    return 0;
}
