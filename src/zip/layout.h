// The layout reader: end record, central directory, entries in local-header order.
#pragma once

#include <cstdint>

#include "bytes/byte_view.h"
#include "bytes/range.h"
#include "error/result.h"
#include "zip/records.h"

namespace vantrel::zip {

// How far the layout reader looks: at the records that the end record counts
// alone, or also around them, where readers may find records it does not count.
enum class Look : std::uint8_t { Records, AroundRecords };

// The one layout reader. Reads the end of central directory record and every
// central directory file header that it counts, of a classic single-disk
// archive; with Look::AroundRecords it also records what else it sees there
// (ZipLayout::seen): further records, ZIP64 end records. Local headers and data
// are not read. What each operation accepts of the result is stated in
// zip/acceptance.h.
Result<ZipLayout> parse_layout(ByteView archive, Look look = Look::Records);

// [start, end): from the start of the central directory to the end of the input.
Result<ByteRange> central_directory_range(ByteView archive);

}  // namespace vantrel::zip
