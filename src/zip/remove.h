// Removal of every member of a given name.
#pragma once

#include <string_view>

#include "error/result.h"
#include "zip/byte_view.h"
#include "zip/output_buffer.h"

namespace vantrel::zip {

// The archive without every entry named name (compared byte for byte). Without
// such an entry, an exact copy of the input. Otherwise the kept entries' spans
// move together from offset 0, their central directory records follow in
// local-header order with new offsets, and a new end record without comment
// closes the archive.
Result<OutputBuffer> remove_zip_entry(ByteView archive, std::string_view name);

}  // namespace vantrel::zip
