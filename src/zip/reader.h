// Each record's fixed part read field by field, in the order the format lists
// them, from a window that holds exactly that part.
#pragma once

#include <cassert>

#include "zip/byte_reader.h"
#include "zip/records.h"

namespace vantrel::zip {

// The initializers of a braced list are evaluated in order, so each struct is
// filled in the order that its fields lie in the input.

inline HeaderFields read_header_fields(FieldReader& field) {
    return HeaderFields{
        .version_needed = field.u16(),
        .flags = field.u16(),
        .method = field.u16(),
        .mod_time = field.u16(),
        .mod_date = field.u16(),
        .crc32 = field.u32(),
        .compressed_size = field.u32(),
        .uncompressed_size = field.u32(),
        .file_name_length = field.u16(),
        .extra_field_length = field.u16(),
    };
}

inline LocalFileHeader read_local_header(Window fixed) {
    FieldReader field(fixed);
    const LocalFileHeader header{
        .signature = field.u32(),
        .fields = read_header_fields(field),
    };
    assert(field.read() == kLocalFileHeaderLen);
    return header;
}

inline CentralFileHeader read_central_header(Window fixed) {
    FieldReader field(fixed);
    const CentralFileHeader header{
        .signature = field.u32(),
        .version_made_by = field.u16(),
        .fields = read_header_fields(field),
        .file_comment_length = field.u16(),
        .disk_number_start = field.u16(),
        .internal_attributes = field.u16(),
        .external_attributes = field.u32(),
        .local_header_offset = field.u32(),
    };
    assert(field.read() == kCentralFileHeaderLen);
    return header;
}

inline EndOfCentralDirectory read_end_record(Window fixed) {
    FieldReader field(fixed);
    const EndOfCentralDirectory record{
        .signature = field.u32(),
        .disk_number = field.u16(),
        .cd_disk_number = field.u16(),
        .entries_on_disk = field.u16(),
        .total_entries = field.u16(),
        .cd_size = field.u32(),
        .cd_offset = field.u32(),
        .comment_length = field.u16(),
    };
    assert(field.read() == kEndOfCentralDirLen);
    return record;
}

inline Zip64EndLocator read_zip64_locator(Window fixed) {
    FieldReader field(fixed);
    const Zip64EndLocator locator{
        .signature = field.u32(),
        .end_record_disk_number = field.u32(),
        .end_record_offset = field.u64(),
        .total_disks = field.u32(),
    };
    assert(field.read() == kZip64EndLocatorLen);
    return locator;
}

inline Zip64EndOfCentralDirectory read_zip64_end_record(Window fixed) {
    FieldReader field(fixed);
    const Zip64EndOfCentralDirectory record{
        .signature = field.u32(),
        .record_size = field.u64(),
        .version_made_by = field.u16(),
        .version_needed = field.u16(),
        .disk_number = field.u32(),
        .cd_disk_number = field.u32(),
        .entries_on_disk = field.u64(),
        .total_entries = field.u64(),
        .cd_size = field.u64(),
        .cd_offset = field.u64(),
    };
    assert(field.read() == kZip64EndOfCentralDirLen);
    return record;
}

}  // namespace vantrel::zip
