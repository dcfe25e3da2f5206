// What each operation accepts of the layout that parse_layout reads, stated in
// one place:
// - the read-only queries (read_zip_entry_content, member_ranges,
//   central_directory_range) accept every layout that parse_layout returns;
// - the rebuilds (removal, and so embedding) refuse an archive in which a
//   reader finds other members than the records counted: layout_for_rebuild;
// - hashed_ranges accepts a layout from survey_layout only when every byte of
//   the input lies in exactly one of its ranges (the pass over the input in
//   zip/hashed_ranges.cpp, which refuses uncounted records and ZIP64 records
//   before the end record as bytes in no range), and then accept_for_hashing.
#pragma once

#include "bytes/byte_view.h"
#include "error/result.h"
#include "zip/records.h"

namespace vantrel::zip {

// parse_layout, refused as Malformed when the end record undercounts the central
// directory: a record signature lies where the last record read ends (readers
// that walk the records, and readers that take the directory's size, find more
// members), or a ZIP64 end record before the end record states another entry
// count or central directory offset (readers that follow it find other members).
// A ZIP64 end record that agrees, as streaming writers put one, is accepted.
Result<ZipLayout> layout_for_rebuild(ByteView archive);

// Refuses, once every byte is known to lie in one range, an end record whose
// disk numbers are not 0, whose two entry counts differ or whose size of the
// central directory is not that of the records it counts (readers that place
// the directory by its size, or that pass over such an end record, read
// another one), and a ZIP64 locator right before the end record, inside the
// last record (readers follow it to another directory). It takes what
// survey_layout found, which a layout that parse_layout read alone lacks.
Result<void, HashingFailure> accept_for_hashing(const SurveyedLayout& surveyed);

}  // namespace vantrel::zip
