#include "binding/placeholder.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "zip/hashed_ranges.h"
#include "zip/layout.h"
#include "zip/stored_data.h"

namespace vantrel::binding {
namespace {

// The index of the one manifest member, Error::StoreMissing without one,
// Error::PlaceholderNotStored with more than one (which hashed_ranges has
// refused already: kept so that no layout leads to filling one of two).
Result<std::size_t> manifest_member(const zip::ZipLayout& layout) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        if (layout.entries[i].name != MANIFEST_PATH) continue;
        if (found) return Error::PlaceholderNotStored;
        found = i;
    }
    if (!found) return Error::StoreMissing;
    return *found;
}

}  // namespace

Result<PlannedDocument, HashingFailure> plan_fill_placeholder(ByteView document, ByteView store) {
    // A signer hashed what hashed_ranges reported: a document it refuses was
    // never hashed, so it is not filled either. One that it accepts has every
    // local header in agreement with its central record, which stored_data
    // relies on, and at most one manifest member, stored as it is. The layout
    // is read once, for both.
    const auto surveyed = zip::survey_layout(document);
    if (!surveyed) return surveyed.error();
    if (const auto hashed = zip::hashed_ranges(document, *surveyed, MANIFEST_PATH); !hashed) {
        return hashed.error();
    }
    const zip::ZipLayout& layout = surveyed->layout;
    const auto index = manifest_member(layout);
    if (!index) return index.error();
    const auto placeholder = zip::stored_data(document, layout, *index);
    if (!placeholder) return placeholder.error();
    if (!placeholder->has_value()) return Error::PlaceholderNotStored;
    const zip::StoredData& member = **placeholder;
    const ByteView data = document.subspan(member.data.start, member.data.end - member.data.start);
    if (std::any_of(data.begin(), data.end(), [](std::uint8_t byte) { return byte != 0; })) {
        return Error::PlaceholderNotZero;
    }
    if (store.size() != data.size()) return Error::PlaceholderSizeDiffers;
    return PlannedDocument(zip::replace_stored_data(document, member, store));
}

}  // namespace vantrel::binding
