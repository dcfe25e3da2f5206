// The byte ranges that a C2PA collection hash and central directory hash cover:
// each member's whole extent (local file header, stored data, data descriptor)
// and the central directory less one CRC-32 field per excluded member.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bytes/byte_view.h"
#include "bytes/range.h"
#include "error/result.h"
#include "zip/records.h"

namespace vantrel::zip {

struct HashedRanges {
    // Every member not named excluded_name, in local-header order, each from its
    // local file header to the end of any data descriptor.
    std::vector<NamedRange> members;
    // The central directory records, without the CRC-32 field of each record
    // named excluded_name, then the end record: ascending, disjoint, non-empty,
    // adjacent ranges merged.
    std::vector<ByteRange> central_directory;
};

// The ranges, when every byte of the archive lies in exactly one of: a member's
// extent (local file header, stored data, data descriptor), an excluded
// member's local header and data, the CRC-32 field of an excluded member's
// central record, the central directory records, or the end record. Otherwise
// the Refusal names the first offset that no range or two ranges cover, and
// what stands there.
//
// Every member's local header must agree with its central record (name,
// method, general purpose flags, and CRC-32 and sizes unless deferred to a data
// descriptor, in which case each is 0 or the central record's, and a size may
// also be the ZIP64 marker). A deferring
// member's stored data is sized by its central record; its descriptor follows
// the data and must repeat the central record's CRC-32 and sizes in exactly one
// of its four forms (with or without its signature, 4- or 8-byte sizes).
//
// At most one member may be named excluded_name, and only in the form that a
// stored member appended by the engine has (append_stored_entry): method 0,
// general purpose flags 0, no extra field in its local header or its central
// record, its compressed size equal to its uncompressed size. A file comment
// is allowed: it lies in the hashed central directory.
// accept_for_hashing (zip/acceptance.h) states what else is refused.
Result<HashedRanges, HashingFailure> hashed_ranges(ByteView archive,
                                                   std::string_view excluded_name);

// The same over a layout that survey_layout has read of archive, for a caller
// that goes on with that layout once the ranges are accepted.
Result<HashedRanges, HashingFailure> hashed_ranges(ByteView archive, const SurveyedLayout& surveyed,
                                                   std::string_view excluded_name);

}  // namespace vantrel::zip
