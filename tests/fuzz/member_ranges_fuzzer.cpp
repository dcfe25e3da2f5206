// member_ranges and collection_members: one range per entry in layout order,
// each inside its own span and so inside the input, ascending and disjoint; an
// Error is the parse's or the first failing entry's.
#include "binding/manifest.h"
#include "fuzz_check.h"

// The layout parsed here serves as the reference: data_range and span_end are asked about its
// entries one by one, and the results of member_ranges and collection_members are held against
// those answers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const ByteView input(data, size);
    const auto layout = zip::parse_layout(input);
    const auto members = zip::member_ranges(input);
    const auto collection = binding::collection_members(input);
    if (!layout) {
        FUZZ_CHECK(!members && members.error() == layout.error());
        FUZZ_CHECK(!collection && collection.error() == layout.error());
        return 0;
    }
    fuzz::check_layout(input, *layout);

    // The first entry whose data range fails decides the outcome.
    for (std::size_t i = 0; i < layout->entries.size(); ++i) {
        // Going in layout order and returning at the first failure pins down which error both
        // functions must report when several entries fail.
        const auto range = zip::data_range(input, *layout, i);
        if (!range) {
            FUZZ_CHECK(!members && members.error() == range.error());
            FUZZ_CHECK(!collection && collection.error() == range.error());
            return 0;
        }
    }
    FUZZ_CHECK(members && members->size() == layout->entries.size());
    // Zero lets the first entry pass. Touching ranges are allowed: after an end of 40, a start of
    // 40 passes and 39 fails.
    std::uint64_t previous_end = 0;
    // These pointers refer to elements of members, which is const and outlives the last loop.
    std::vector<const NamedRange*> expected_collection;
    for (std::size_t i = 0; i < members->size(); ++i) {
        const NamedRange& member = (*members)[i];
        const zip::CdEntry& entry = layout->entries[i];
        FUZZ_CHECK(member.name == entry.name);
        const auto span_end = zip::span_end(*layout, i);
        FUZZ_CHECK(span_end.has_value());
        // The name and extra field follow the fixed-length header, so the data may start later
        // than this bound.
        FUZZ_CHECK(member.range.start >= entry.local_header_offset + zip::kLocalFileHeaderLen);
        FUZZ_CHECK(member.range.start <= member.range.end && member.range.end <= *span_end);
        FUZZ_CHECK(*span_end <= layout->cd_offset && layout->cd_offset <= size);
        FUZZ_CHECK(member.range.start >= previous_end);
        previous_end = member.range.end;
        // Every entry with the manifest's name is left out, and the others keep their order.
        if (member.name != binding::MANIFEST_PATH) expected_collection.push_back(&member);
    }

    // Equal sizes make it valid to index expected_collection by i below.
    FUZZ_CHECK(collection && collection->size() == expected_collection.size());
    for (std::size_t i = 0; i < collection->size(); ++i) {
        const binding::Member& member = (*collection)[i];
        FUZZ_CHECK(member.name == expected_collection[i]->name);
        FUZZ_CHECK(member.range.start == expected_collection[i]->range.start);
        FUZZ_CHECK(member.range.end == expected_collection[i]->range.end);
    }
    return 0;
}
