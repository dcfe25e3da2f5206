// The records that rebuilds write, field by field in the format's order, and the
// end record that closes every rebuilt archive.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/result.h"
#include "zip/output_buffer.h"
#include "zip/rebuild_plan.h"
#include "zip/records.h"

namespace vantrel::zip {

// Whether value fits a 16-bit or 32-bit field. Test before narrowing.
constexpr bool fits_u16(std::uint64_t value) noexcept { return value <= 0xFFFF; }
constexpr bool fits_u32(std::uint64_t value) noexcept { return value <= 0xFFFFFFFF; }

// Whether value fits its field and is not the ZIP64 marker: readers take a count
// of 0xFFFF, or an offset or size of 0xFFFFFFFF, as a pointer to a ZIP64 record,
// so a value that merely fits would still be read back wrongly.
constexpr bool writable_u16(std::uint64_t value) noexcept { return value < kZip64Marker16; }
constexpr bool writable_u32(std::uint64_t value) noexcept { return value < kZip64Marker32; }

// Each header is followed by its name; the engine writes no extra field and no
// comment, so their lengths are 0.
void put_local_header(OutputBuffer& out, const LocalFileHeader& header, std::string_view name);
void put_central_header(OutputBuffer& out, const CentralFileHeader& header, std::string_view name);
void put_end_record(OutputBuffer& out, const EndOfCentralDirectory& record);

// The end record of a rebuilt archive: single disk, the count in both count
// fields, no comment. Each value is tested against its field first: a central
// directory too large for 32 bits is Malformed, a value that reaches a ZIP64
// marker is Zip64Unsupported.
Result<EndOfCentralDirectory> rebuilt_end_record(std::uint64_t cd_offset, std::uint64_t cd_size,
                                                 std::uint64_t entries);

// Closes a plan whose members and records are complete, and whose record count
// end states: makes end its End part, in place of what was there.
void finish_rebuild(RebuildPlan& plan, const EndOfCentralDirectory& end);

}  // namespace vantrel::zip
