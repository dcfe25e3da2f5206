// Lists of range rows, (name, start, length) or (start, length), built for lists
// of tens of thousands of rows.
#pragma once

#include <span>

#include "bytes/range.h"
#include "python/py_ref.h"

namespace vantrel::python {

// A list of (name, start, end - start) rows, one per range, in order.
PyRef new_range_rows(std::span<const NamedRange> ranges);

// A list of (start, end - start) rows, one per range, in order.
PyRef new_range_rows(std::span<const ByteRange> ranges);

}  // namespace vantrel::python
