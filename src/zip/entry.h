// Entry spans: the bytes that belong to an entry as a whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "error/result.h"
#include "zip/records.h"

namespace vantrel::zip {

// Where the span of layout.entries[index] ends: the next entry's local header, or
// cd_offset for the last entry. The span begins at the entry's local header.
Result<std::uint64_t> span_end(const ZipLayout& layout, std::size_t index);

}  // namespace vantrel::zip
