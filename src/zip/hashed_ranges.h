// The byte ranges that a C2PA collection hash and central directory hash cover:
// each member's whole extent (local file header, stored data, data descriptor)
// and the central directory less one CRC-32 field per excluded member.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "zip/byte_view.h"

namespace vantrel::zip {

// [start, end), offsets into the input.
struct ByteRange {
    std::uint64_t start;
    std::uint64_t end;
};

// The name is a view into the archive, which must outlive it.
struct MemberExtent {
    std::string_view name;
    ByteRange extent;  // from the local file header to the end of any data descriptor
};

struct HashedRanges {
    // Every member not named excluded_name, in local-header order.
    std::vector<MemberExtent> members;
    // The central directory records, without the CRC-32 field of each record
    // named excluded_name, then the end record: ascending, disjoint, non-empty,
    // adjacent ranges merged.
    std::vector<ByteRange> central_directory;
};

// Every member's extent is determined before any is reported, the excluded
// members' too: from its local file header over the stored data that the local
// header sizes or, when the local header defers to a data descriptor, that the
// central record sizes, and over that descriptor, whose length (12 bytes, or 16
// with its signature) is read from the input. A descriptor that does not repeat
// the central record's CRC-32 and sizes right after the data, or an extent that
// runs into the next member's local header or into the central directory, fails
// the call with Error::MemberExtentUnknown.
Result<HashedRanges> hashed_ranges(ByteView archive, std::string_view excluded_name);

}  // namespace vantrel::zip
