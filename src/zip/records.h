// The three records of the classic ZIP format, and the engine's parsed forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::zip {

inline constexpr std::uint32_t kLocalFileHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralFileHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndOfCentralDirSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndOfCentralDirSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64EndLocatorSignature = 0x07064b50;

inline constexpr std::uint64_t kLocalFileHeaderLen = 30;    // + name + extra
inline constexpr std::uint64_t kCentralFileHeaderLen = 46;  // + name + extra + comment
inline constexpr std::uint64_t kEndOfCentralDirLen = 22;    // + comment
inline constexpr std::uint64_t kZip64EndOfCentralDirLen = 56;  // + extensible data
inline constexpr std::uint64_t kZip64EndLocatorLen = 20;

// An end record can begin no further back than this from the end of the input:
// its fixed part plus the longest comment that a 16-bit length can state.
inline constexpr std::uint64_t kEndOfCentralDirMaxSpan = kEndOfCentralDirLen + 0xFFFF;

// ZIP64 markers: a classic field with every bit set defers to a ZIP64 record.
inline constexpr std::uint64_t kZip64Marker16 = 0xFFFF;
inline constexpr std::uint64_t kZip64Marker32 = 0xFFFFFFFF;

// Field offsets inside the local file header.
namespace local_header {
inline constexpr std::uint64_t kCompressedSize = 18;
inline constexpr std::uint64_t kFileNameLength = 26;
inline constexpr std::uint64_t kExtraFieldLength = 28;
}  // namespace local_header

// Field offsets inside the central directory file header.
namespace central_header {
inline constexpr std::uint64_t kFileNameLength = 28;
inline constexpr std::uint64_t kExtraFieldLength = 30;
inline constexpr std::uint64_t kFileCommentLength = 32;
inline constexpr std::uint64_t kLocalHeaderOffset = 42;
}  // namespace central_header

// Field offsets inside the end of central directory record.
namespace end_record {
inline constexpr std::uint64_t kTotalEntries = 10;
inline constexpr std::uint64_t kCentralDirectorySize = 12;
inline constexpr std::uint64_t kCentralDirectoryOffset = 16;
inline constexpr std::uint64_t kCommentLength = 20;
}  // namespace end_record

// Field offsets inside the ZIP64 end of central directory locator and record.
namespace zip64_locator {
inline constexpr std::uint64_t kEndRecordOffset = 8;
}  // namespace zip64_locator
namespace zip64_end_record {
inline constexpr std::uint64_t kEntriesOnDisk = 24;
inline constexpr std::uint64_t kTotalEntries = 32;
inline constexpr std::uint64_t kCentralDirectoryOffset = 48;
}  // namespace zip64_end_record

// One central directory file header as the engine keeps it.
struct CdEntry {
    std::string name;                    // UTF-8, copied from the record
    std::uint64_t local_header_offset;   // position of the entry's local file header
    std::uint64_t cd_record_offset;      // position of this central directory record
    std::uint64_t cd_record_len;         // 46 + name + extra + comment
};

// The layout of one archive: its entries ordered by local_header_offset (stable,
// so entries sharing an offset keep their central directory order).
struct ZipLayout {
    std::vector<CdEntry> entries;
    std::uint64_t cd_offset;    // as the end record states it
    std::uint64_t records_end;  // where the last record read ends
    std::uint64_t eocd_offset;  // position of the end record's signature
};

}  // namespace vantrel::zip
