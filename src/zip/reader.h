// Each record's fixed part read field by field, in the order the format lists
// them, from a view whose type holds exactly that part: every field's offset
// is checked against the record's length when the reader is compiled.
#pragma once

#include "zip/byte_reader.h"
#include "zip/records.h"

namespace vantrel::zip {

// Offsets here count from version_needed, not from the record's signature, so one function serves
// both file headers: crc32 at 10 lies at 4 + 10 = 14 in a local header and at 6 + 10 = 16 in a
// central one.
inline HeaderFields read_header_fields(FixedView<kHeaderFieldsLen> bytes) {
    const FixedFields field(bytes);
    return HeaderFields{
        .version_needed = field.u16<0>(),
        .flags = field.u16<2>(),
        .method = field.u16<4>(),
        .mod_time = field.u16<6>(),
        .mod_date = field.u16<8>(),
        .crc32 = field.u32<10>(),
        .compressed_size = field.u32<14>(),
        .uncompressed_size = field.u32<18>(),
        .file_name_length = field.u16<22>(),
        .extra_field_length = field.u16<24>(),
    };
}

// Decodes without judging: the signature is returned as found, for the caller to compare. The
// shared run fills the rest, 4 + 26 = 30.
inline LocalFileHeader read_local_header(FixedView<kLocalFileHeaderLen> bytes) {
    const FixedFields field(bytes);
    return LocalFileHeader{
        .signature = field.u32<0>(),
        .fields = read_header_fields(field.part<4, kHeaderFieldsLen>()),
    };
}

// The shared run ends at 6 + 26 = 32, where the comment length begins. The layout reader adds the
// three variable lengths to 46 to step to the next record, so a wrong offset here would derail the
// whole walk.
inline CentralFileHeader read_central_header(FixedView<kCentralFileHeaderLen> bytes) {
    const FixedFields field(bytes);
    return CentralFileHeader{
        .signature = field.u32<0>(),
        .version_made_by = field.u16<4>(),
        .fields = read_header_fields(field.part<6, kHeaderFieldsLen>()),
        .file_comment_length = field.u16<32>(),
        .disk_number_start = field.u16<34>(),
        .internal_attributes = field.u16<36>(),
        .external_attributes = field.u32<38>(),
        .local_header_offset = field.u32<kLocalHeaderOffsetField>(),
    };
}

// find_end_record calls this at each candidate position, so the bytes may be anything; signature
// and comment_length together decide a match. Marker values pass through unchanged, and
// checked_cd_offset refuses them.
inline EndOfCentralDirectory read_end_record(FixedView<kEndOfCentralDirLen> bytes) {
    const FixedFields field(bytes);
    return EndOfCentralDirectory{
        .signature = field.u32<0>(),
        .disk_number = field.u16<4>(),
        .cd_disk_number = field.u16<6>(),
        .entries_on_disk = field.u16<8>(),
        .total_entries = field.u16<10>(),
        .cd_size = field.u32<12>(),
        .cd_offset = field.u32<16>(),
        .comment_length = field.u16<20>(),
    };
}

// end_record_offset is the input's own claim and may exceed the input's size, so it needs a bounds
// check before use.
inline Zip64EndLocator read_zip64_locator(FixedView<kZip64EndLocatorLen> bytes) {
    const FixedFields field(bytes);
    return Zip64EndLocator{
        .signature = field.u32<0>(),
        .end_record_disk_number = field.u32<4>(),
        .end_record_offset = field.u64<8>(),
        .total_disks = field.u32<16>(),
    };
}

// Covers the fixed 56 bytes only; record_size is reported, not used to read further.
inline Zip64EndOfCentralDirectory read_zip64_end_record(FixedView<kZip64EndOfCentralDirLen> bytes) {
    const FixedFields field(bytes);
    return Zip64EndOfCentralDirectory{
        .signature = field.u32<0>(),
        .record_size = field.u64<4>(),
        .version_made_by = field.u16<12>(),
        .version_needed = field.u16<14>(),
        .disk_number = field.u32<16>(),
        .cd_disk_number = field.u32<20>(),
        .entries_on_disk = field.u64<24>(),
        .total_entries = field.u64<32>(),
        .cd_size = field.u64<40>(),
        .cd_offset = field.u64<48>(),
    };
}

}  // namespace vantrel::zip
