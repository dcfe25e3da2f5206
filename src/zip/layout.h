// The layout reader: end record, central directory, entries in local-header order.
#pragma once

#include <cstdint>

#include "bytes/byte_view.h"
#include "bytes/range.h"
#include "error/result.h"
#include "zip/records.h"

namespace vantrel::zip {

// The one layout reader. Reads the end of central directory record and every
// central directory file header that it counts, of a classic single-disk
// archive. Local headers and data are not read. What each operation accepts of
// the result is stated in zip/acceptance.h.
Result<ZipLayout> parse_layout(ByteView archive);

// parse_layout, and what else it sees around the records (SurveyedLayout::seen):
// further records, ZIP64 end records, where readers may find records that the
// end record does not count.
Result<SurveyedLayout> survey_layout(ByteView archive);

// [start, end): from the start of the central directory to the end of the input.
Result<ByteRange> central_directory_range(ByteView archive);

}  // namespace vantrel::zip
