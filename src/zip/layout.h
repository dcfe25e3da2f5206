// The layout reader: end record, central directory, entries in local-header order.
#pragma once

#include <cstdint>

#include "error/result.h"
#include "zip/byte_view.h"
#include "zip/records.h"

namespace vantrel::zip {

// Reads the end of central directory record and every central directory file
// header of a classic single-disk archive. Local headers and data are not read.
Result<ZipLayout> parse_layout(ByteView archive);

// [start, end): from the start of the central directory to the end of the input.
struct CentralDirectoryRange {
    std::uint64_t start;
    std::uint64_t end;
};

Result<CentralDirectoryRange> central_directory_range(ByteView archive);

}  // namespace vantrel::zip
