// The layout that removal, and so embedding, starts from: one that lists every
// central directory record a reader of the input may find, since the rebuild
// writes only those.
#pragma once

#include "error/result.h"
#include "zip/byte_view.h"
#include "zip/records.h"

namespace vantrel::zip {

// parse_layout, refused as Malformed when the end record undercounts the central
// directory: a record signature lies where the last record read ends (readers
// that walk the records, and readers that take the directory's size, find more
// members), or a ZIP64 end record before the end record states another entry
// count or central directory offset (readers that follow it find other members).
// A ZIP64 end record that agrees, as streaming writers put one, is accepted.
Result<ZipLayout> parse_layout_for_rebuild(ByteView archive);

}  // namespace vantrel::zip
