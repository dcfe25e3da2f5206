// Lists of range rows, (name, start, length) or (start, length), built for lists
// of tens of thousands of rows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "python/py_ref.h"

namespace vantrel::python {

// A (name, start, end - start) row, untracked by the cycle collector.
PyRef new_named_range_row(std::string_view name, std::uint64_t start, std::uint64_t end);

// A (start, end - start) row, untracked by the cycle collector.
PyRef new_range_row(std::uint64_t start, std::uint64_t end);

// A list that takes over the rows, in order.
PyRef new_row_list(std::vector<PyRef> rows);

}  // namespace vantrel::python
