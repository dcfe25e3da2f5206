// A document's tail against the whole document: for embedding (an empty store, a
// short one and one of 300 bytes) and for removal, the plan's kept prefix of the
// input followed by the tail it writes is byte for byte the document that the
// same plan writes whole, as vantrel's functions write it. A fill_placeholder plan that
// succeeds changes bytes in place: written over a copy of the input it is the
// document written whole.
#include <cstddef>
#include <string>
#include <vector>

#include "binding/hashed_ranges.h"
#include "binding/manifest.h"
#include "binding/placeholder.h"
#include "fuzz_check.h"

namespace {

using namespace vantrel;

std::vector<std::uint8_t> whole(const binding::PlannedDocument& document) {
    std::vector<std::uint8_t> out(document.output_size());
    document.write_to(out);
    return out;
}

// The input's first kept() bytes, then the tail.
std::vector<std::uint8_t> kept_and_tail(ByteView input, const binding::PlannedDocument& document) {
    const std::uint64_t kept = document.kept();
    FUZZ_CHECK(kept <= input.size() && kept <= document.output_size());
    std::vector<std::uint8_t> out(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(kept));
    std::vector<std::uint8_t> tail(document.output_size() - kept);
    document.write_tail_to(tail);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

template <class Plan>
void check_tail_is_whole(ByteView input, const Plan& plan) {
    if (!plan) return;
    FUZZ_CHECK(kept_and_tail(input, *plan) == whole(*plan));
}

void check_fill_in_place(ByteView input) {
    const auto hashed = binding::hashed_ranges(input);
    if (!hashed) return;
    const auto manifest = binding::read_manifest(input);
    if (!manifest || !manifest->has_value()) return;
    const std::string store((*manifest)->size(), 's');
    const auto plan = binding::plan_fill_placeholder(input, fuzz::bytes_of(store));
    if (!plan) return;
    FUZZ_CHECK(plan->rewrites_in_place());
    std::vector<std::uint8_t> storage(input.begin(), input.end());
    plan->write_changes_into(storage);
    FUZZ_CHECK(storage == whole(*plan));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const std::string stores[] = {"", "store", std::string(300, 'm')};
    for (const std::string& store : stores) {
        check_tail_is_whole(input, binding::plan_embed_manifest(input, fuzz::bytes_of(store)));
    }
    check_tail_is_whole(input, binding::plan_remove_manifest(input));
    check_fill_in_place(input);
    return 0;
}
