#include "python/range_rows.h"

#include <cstddef>
#include <utility>

#include "python/results.h"

namespace vantrel::python {

// A row holds only a str and ints, so it can be part of no reference cycle: the
// cycle collector would untrack it on its next pass anyway, and untracking it
// now spares the passes that building a list of tens of thousands of rows sets
// off.
PyRef new_named_range_row(std::string_view name, std::uint64_t start, std::uint64_t end) {
    PyRef row = new_tuple(new_str(name), new_int(start), new_int(end - start));
    PyObject_GC_UnTrack(row.get());
    return row;
}

PyRef new_range_row(std::uint64_t start, std::uint64_t end) {
    PyRef row = new_tuple(new_int(start), new_int(end - start));
    PyObject_GC_UnTrack(row.get());
    return row;
}

// The rows are made before the list that takes them: a list made first would be
// traversed, row by row, by each collection that the rows' allocations set off.
PyRef new_row_list(std::vector<PyRef> rows) {
    PyRef list = new_list(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) list_set(list, i, std::move(rows[i]));
    return list;
}

}  // namespace vantrel::python
