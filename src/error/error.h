// The engine's one failure type and the messages that callers see.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel {

enum class Error : std::uint8_t {
    EocdNotFound,  ///< no end of central directory record reaches the end of the input
    Malformed,  ///< a record is truncated, misplaced or carries a wrong signature,
                ///< or a rebuild's end record undercounts the records
    Zip64Unsupported,  ///< a field holds a ZIP64 marker, or a value would need one
    CentralDirectoryOutOfRange,  ///< an offset points past where it may point
    InvalidEntryName,  ///< an entry name is not valid UTF-8
    StoreMissing,  ///< no member holds a manifest store to fill in
    PlaceholderNotStored,  ///< the store is not one member whose data lies as it is
    PlaceholderNotZero,  ///< the store is not all zero bytes
    PlaceholderSizeDiffers,  ///< the store to fill in is not the placeholder's length
};

// The text a Python caller sees as the ValueError's single argument.
std::string_view message(Error error) noexcept;

// What hashed_ranges found where it refuses a document that it can read: every
// byte must lie in exactly one hashed range, the manifest member or the
// manifest record's CRC-32 field, every member's records must agree, and the
// manifest member must be in the one form that embed_manifest writes.
enum class Found : std::uint8_t {
    // Bytes in no range, named by the record whose signature they begin with.
    UnhashedBytes,
    UnhashedLocalHeader,
    UnhashedCentralHeader,
    UnhashedZip64EndRecord,
    UnhashedZip64Locator,
    UnhashedDataDescriptor,
    UnhashedEndRecord,
    // Bytes in two ranges.
    OverlapsNextMember,
    OverlapsCentralDirectory,
    // A member whose local header, central record and data descriptor disagree.
    NameDiffers,
    MethodDiffers,
    FlagsDiffer,
    Crc32Differs,
    CompressedSizeDiffers,
    UncompressedSizeDiffers,
    DescriptorDiffers,
    DescriptorLengthUncertain,
    // An end record that describes another directory than the records.
    EndRecordDisagrees,
    // A ZIP64 locator before the end record, inside the last record.
    Zip64LocatorInRecords,
    // A manifest member in another form than the one that embed_manifest
    // writes: one member, stored (method 0), general purpose flags 0, no extra
    // field in either header, equal sizes. Its local header and data lie in no
    // hashed range, so whatever else a reader could take from them (a name in
    // an extra field, a data descriptor's end, a second store) would be unsigned.
    ManifestCompressed,
    ManifestFlags,
    ManifestLocalExtraField,
    ManifestCentralExtraField,
    ManifestSizesDiffer,
    ManifestRepeated,
};

// A refusal of hashed_ranges: what it found and the offset where it lies.
struct Refusal {
    Found found;
    std::uint64_t offset;

    bool operator==(const Refusal&) const = default;
};

// Why hashed_ranges fails: the document cannot be read, or it is refused.
using HashingFailure = std::variant<Error, Refusal>;

// The ValueError's text for a refusal, with its offset in decimal.
std::string message(const Refusal& refusal);

}  // namespace vantrel
