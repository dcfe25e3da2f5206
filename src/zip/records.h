// The records of the classic ZIP format (and the two ZIP64 records that may sit
// before its end record), field by field as the format lists them, and the
// engine's parsed forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vantrel::zip {

inline constexpr std::uint32_t kLocalFileHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralFileHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndOfCentralDirSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndOfCentralDirSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64EndLocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;  // optional

inline constexpr std::uint64_t kLocalFileHeaderLen = 30;       // + name + extra
inline constexpr std::uint64_t kCentralFileHeaderLen = 46;     // + name + extra + comment
inline constexpr std::uint64_t kEndOfCentralDirLen = 22;       // + comment
inline constexpr std::uint64_t kZip64EndOfCentralDirLen = 56;  // + extensible data
inline constexpr std::uint64_t kZip64EndLocatorLen = 20;
inline constexpr std::uint64_t kDataDescriptorLen = 12;  // + 4 before it when signed
// The run of fields that both file headers hold (HeaderFields), after the
// signature of a local header and after version made by in a central one.
inline constexpr std::uint64_t kHeaderFieldsLen = 26;

// General purpose bit 3: the CRC-32 and sizes follow the data in a data
// descriptor, and the local header's may be zero.
inline constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
// General purpose bit 0: the data is encrypted.
inline constexpr std::uint16_t kEncryptedFlag = 0x0001;

// Compression method 0: the data is the member's bytes as they are.
inline constexpr std::uint16_t kMethodStored = 0;

// An end record can begin no further back than this from the end of the input:
// its fixed part plus the longest comment that a 16-bit length can state.
inline constexpr std::uint64_t kEndOfCentralDirMaxSpan = kEndOfCentralDirLen + 0xFFFF;

// ZIP64 markers: a classic field with every bit set defers to a ZIP64 record.
inline constexpr std::uint64_t kZip64Marker16 = 0xFFFF;
inline constexpr std::uint64_t kZip64Marker32 = 0xFFFFFFFF;

// The fixed part of each record, its fields at their widths in the input. The
// reader and the writer go through the fields in this order.

// The run of fields that both file headers hold, in the same order.
struct HeaderFields {
    std::uint16_t version_needed;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t mod_time;
    std::uint16_t mod_date;
    std::uint32_t crc32;
    std::uint32_t compressed_size;
    std::uint32_t uncompressed_size;
    std::uint16_t file_name_length;
    std::uint16_t extra_field_length;

    bool operator==(const HeaderFields&) const = default;
};

struct LocalFileHeader {
    std::uint32_t signature;
    HeaderFields fields;

    bool operator==(const LocalFileHeader&) const = default;
};

struct CentralFileHeader {
    std::uint32_t signature;
    std::uint16_t version_made_by;
    HeaderFields fields;
    std::uint16_t file_comment_length;
    std::uint16_t disk_number_start;
    std::uint16_t internal_attributes;
    std::uint32_t external_attributes;
    std::uint32_t local_header_offset;

    bool operator==(const CentralFileHeader&) const = default;
};

// Where local_header_offset lies in a central file header: removal copies a kept
// record as it is and then sets this field alone. The writer checks it.
inline constexpr std::uint64_t kLocalHeaderOffsetField = 42;
// Where the 4-byte CRC-32 lies in a central file header, and in a local one.
inline constexpr std::uint64_t kCentralCrc32Field = 16;
inline constexpr std::uint64_t kLocalCrc32Field = 14;

struct EndOfCentralDirectory {
    std::uint32_t signature;
    std::uint16_t disk_number;
    std::uint16_t cd_disk_number;
    std::uint16_t entries_on_disk;
    std::uint16_t total_entries;
    std::uint32_t cd_size;
    std::uint32_t cd_offset;
    std::uint16_t comment_length;

    bool operator==(const EndOfCentralDirectory&) const = default;
};

struct Zip64EndLocator {
    std::uint32_t signature;
    std::uint32_t end_record_disk_number;
    std::uint64_t end_record_offset;
    std::uint32_t total_disks;
};

struct Zip64EndOfCentralDirectory {
    std::uint32_t signature;
    std::uint64_t record_size;
    std::uint16_t version_made_by;
    std::uint16_t version_needed;
    std::uint32_t disk_number;
    std::uint32_t cd_disk_number;
    std::uint64_t entries_on_disk;
    std::uint64_t total_entries;
    std::uint64_t cd_size;
    std::uint64_t cd_offset;
};

// One central directory file header as the engine keeps it.
struct CdEntry {
    std::string_view name;               // UTF-8, a view of the record in the input
    std::uint64_t local_header_offset;   // position of the entry's local file header
    std::uint64_t cd_record_offset;      // position of this central directory record
    std::uint64_t cd_record_len;         // 46 + name + extra + comment
};

// A ZIP64 end of central directory record that the layout reader found, and where.
struct Zip64EndRecordSeen {
    std::uint64_t offset;
    Zip64EndOfCentralDirectory record;
};

// The layout of one archive: its entries ordered by local_header_offset (stable,
// so entries sharing an offset keep their central directory order).
struct ZipLayout {
    std::vector<CdEntry> entries;
    std::uint64_t cd_offset;    // as the end record states it
    std::uint64_t records_end;  // where the last record read ends
    std::uint64_t eocd_offset;  // position of the end record's signature
    EndOfCentralDirectory end_record{};
};

// What the layout reader saw beyond the records it read, for each operation to
// judge (zip/acceptance.h): the reader itself refuses only what no operation
// can read. Only the reading that looks around the records makes findings
// (survey_layout), so an operation that judges them cannot be handed a layout
// read without looking, as it could if they were zero-filled fields of it.
class LayoutFindings {
public:
    // The records that stand where the counted ones begin: the count the end
    // record states, plus any further records whose signatures follow on
    // without a gap (each counted once its signature is there, whole or not).
    std::uint64_t records_found = 0;
    // A ZIP64 locator right before the end record, and the ZIP64 end records
    // at the two places readers take one from: where the locator points, and
    // right before the locator.
    std::optional<std::uint64_t> zip64_locator_offset;
    std::optional<Zip64EndRecordSeen> zip64_pointed;
    std::optional<Zip64EndRecordSeen> zip64_before_locator;

private:
    LayoutFindings() = default;
    friend struct LayoutSurveyor;
};

// A layout with what the reader found around its records.
struct SurveyedLayout {
    ZipLayout layout;
    LayoutFindings seen;
};

}  // namespace vantrel::zip
