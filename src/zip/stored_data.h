// A member whose data lies in the archive as it is, and the plan that puts other
// bytes of the same length in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "bytes/byte_view.h"
#include "bytes/range.h"
#include "error/result.h"
#include "zip/rebuild_plan.h"
#include "zip/records.h"

namespace vantrel::zip {

// Where a member's data and the two fields that state its CRC-32 lie, offsets
// into the input.
struct StoredData {
    ByteRange data;
    std::uint64_t local_crc32_field;
    std::uint64_t central_crc32_field;
};

// layout.entries[index] when its central record says that its data is its bytes
// as they are: stored (method 0), not encrypted, no data descriptor, the
// compressed size equal to the uncompressed one. Nothing when it is kept in any
// other way; the errors of data_range when its local header or data are out of
// place. The local header is taken to state the same as the central record, as
// hashed_ranges checks of every member it accepts.
Result<std::optional<StoredData>> stored_data(ByteView archive, const ZipLayout& layout,
                                              std::size_t index);

// The archive with content in place of the member's data and content's CRC-32 in
// both of its fields: every other byte stays as it is and where it is. content
// has the data's length. Borrows archive and content.
RebuildPlan replace_stored_data(ByteView archive, const StoredData& member, ByteView content);

}  // namespace vantrel::zip
