/*
 * Writes ZIP records into an OutputBuffer one integer at a time, so struct padding never reaches
 * the output. A rebuild gets its end record from rebuilt_end_record, which checks the ranges, and
 * passes it to finish_rebuild, which writes it through put_end_record. The asserts tie the lengths
 * a record states to what is written after it.
 */
#include "zip/writer.h"

#include <cassert>

namespace vantrel::zip {
namespace {

// The 26 bytes that both headers hold in the same order: they follow the signature in a local
// header, and version_made_by in a central one.
void put_header_fields(OutputBuffer& out, const HeaderFields& fields) {
    out.put_u16(fields.version_needed);
    out.put_u16(fields.flags);
    out.put_u16(fields.method);
    out.put_u16(fields.mod_time);
    out.put_u16(fields.mod_date);
    out.put_u32(fields.crc32);
    out.put_u32(fields.compressed_size);
    out.put_u32(fields.uncompressed_size);
    out.put_u16(fields.file_name_length);
    out.put_u16(fields.extra_field_length);
}

// What follows each header: its name, as no extra field and no comment are
// written.
[[maybe_unused]] bool names_only(const HeaderFields& fields, std::string_view name) {
    return fields.file_name_length == name.size() && fields.extra_field_length == 0;
}

}  // namespace

void put_local_header(OutputBuffer& out, const LocalFileHeader& header, std::string_view name) {
    assert(names_only(header.fields, name));
    out.put_u32(header.signature);
    put_header_fields(out, header.fields);
    out.put_bytes(name);
}

void put_central_header(OutputBuffer& out, const CentralFileHeader& header, std::string_view name) {
    assert(names_only(header.fields, name) && header.file_comment_length == 0);
    // Measured from here because out may already hold earlier records.
    [[maybe_unused]] const std::uint64_t start = out.size();
    out.put_u32(header.signature);
    out.put_u16(header.version_made_by);
    put_header_fields(out, header.fields);
    out.put_u16(header.file_comment_length);
    out.put_u16(header.disk_number_start);
    out.put_u16(header.internal_attributes);
    out.put_u32(header.external_attributes);
    // 4 + 2 + 26 + 2 + 2 + 2 + 4 = 42 bytes precede the offset field. plan_kept_records patches
    // copied records at this same constant.
    assert(out.size() - start == kLocalHeaderOffsetField);
    out.put_u32(header.local_header_offset);
    out.put_bytes(name);
}

void put_end_record(OutputBuffer& out, const EndOfCentralDirectory& record) {
    assert(record.comment_length == 0);
    out.put_u32(record.signature);
    out.put_u16(record.disk_number);
    out.put_u16(record.cd_disk_number);
    out.put_u16(record.entries_on_disk);
    out.put_u16(record.total_entries);
    out.put_u32(record.cd_size);
    out.put_u32(record.cd_offset);
    out.put_u16(record.comment_length);
}

Result<EndOfCentralDirectory> rebuilt_end_record(std::uint64_t cd_offset, std::uint64_t cd_size,
                                                 std::uint64_t entries) {
    if (!writable_u32(cd_offset)) return Error::Zip64Unsupported;
    // Must come before the writable_u32 test, which would also refuse such sizes: 0x100000000 is
    // Malformed, while 0xFFFFFFFF fits and is Zip64Unsupported.
    if (!fits_u32(cd_size)) return Error::Malformed;
    if (!writable_u32(cd_size)) return Error::Zip64Unsupported;
    if (!writable_u16(entries)) return Error::Zip64Unsupported;
    return EndOfCentralDirectory{
        .signature = kEndOfCentralDirSignature,
        .disk_number = 0,
        .cd_disk_number = 0,
        .entries_on_disk = static_cast<std::uint16_t>(entries),
        .total_entries = static_cast<std::uint16_t>(entries),
        .cd_size = static_cast<std::uint32_t>(cd_size),
        .cd_offset = static_cast<std::uint32_t>(cd_offset),
        .comment_length = 0,
    };
}

void finish_rebuild(RebuildPlan& plan, const EndOfCentralDirectory& end) {
    assert(end.total_entries == plan.entry_count());
    // Cleared first so that the new record is all the End part holds.
    plan.clear(RebuildPlan::Part::End);
    plan.write_new(RebuildPlan::Part::End, [&end](OutputBuffer& out) { put_end_record(out, end); });
}

}  // namespace vantrel::zip
