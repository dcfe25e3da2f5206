#include "python/range_rows.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "python/results.h"

namespace vantrel::python {
namespace {

// A row holds only a str and ints, so it can be part of no reference cycle: the
// cycle collector would untrack it on its next pass anyway, and untracking it
// now spares the passes that building a list of tens of thousands of rows sets
// off.
PyRef untracked(PyRef row) {
    PyObject_GC_UnTrack(row.get());
    return row;
}

PyRef new_row(const NamedRange& named) {
    return untracked(new_tuple(new_str(named.name), new_int(named.range.start),
                               new_int(named.range.end - named.range.start)));
}

PyRef new_row(const ByteRange& range) {
    return untracked(new_tuple(new_int(range.start), new_int(range.end - range.start)));
}

// The rows are made before the list that takes them: a list made first would be
// traversed, row by row, by each collection that the rows' allocations set off.
template <class Range>
PyRef new_row_list(std::span<const Range> ranges) {
    std::vector<PyRef> rows;
    rows.reserve(ranges.size());
    for (const Range& range : ranges) rows.push_back(new_row(range));
    PyRef list = new_list(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) list_set(list, i, std::move(rows[i]));
    return list;
}

}  // namespace

PyRef new_range_rows(std::span<const NamedRange> ranges) { return new_row_list(ranges); }

PyRef new_range_rows(std::span<const ByteRange> ranges) { return new_row_list(ranges); }

}  // namespace vantrel::python
