// Ranges of bytes in an input, bare or under a name: what the engine reports
// and the surface turns into rows.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantrel {

// [start, end), offsets into the input.
struct ByteRange {
    std::uint64_t start;
    std::uint64_t end;

    bool operator==(const ByteRange&) const = default;
};

// A range under a name, such as a member's; the name is a view into the input,
// which must outlive it.
struct NamedRange {
    std::string_view name;
    ByteRange range;
};

}  // namespace vantrel
