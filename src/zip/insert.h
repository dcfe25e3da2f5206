// Insertion of one stored member, and the end record that every rebuild writes.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/result.h"
#include "zip/byte_view.h"
#include "zip/output_buffer.h"

namespace vantrel::zip {

// The archive with one stored member appended: its local header goes where the
// central directory began, so every byte before it keeps its offset. The input's
// central directory records follow, then the new member's record and a new end
// record without comment. Existing members of the same name are left alone.
Result<OutputBuffer> insert_zip_entry(ByteView archive, std::string_view name, ByteView content);

// Appends the 22-byte end of central directory record of a single-disk archive,
// without comment. The caller has tested each value against its field.
void put_end_record(OutputBuffer& out, std::uint16_t entries, std::uint32_t cd_size,
                    std::uint32_t cd_offset);

}  // namespace vantrel::zip
