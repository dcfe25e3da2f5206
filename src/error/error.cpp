#include "error/error.h"

#include <array>

namespace vantrel {
namespace {

struct ErrorMessage {
    Error error;
    std::string_view text;
};

constexpr std::array kMessages{
    ErrorMessage{Error::EocdNotFound, "ZIP end-of-central-directory record not found"},
    ErrorMessage{Error::Malformed, "ZIP archive is truncated or malformed"},
    ErrorMessage{Error::Zip64Unsupported, "ZIP64 archives are not supported"},
    ErrorMessage{Error::CentralDirectoryOutOfRange, "ZIP central directory offset out of range"},
    ErrorMessage{Error::InvalidEntryName, "ZIP entry name is not valid UTF-8"},
    ErrorMessage{Error::StoreMissing, "ZIP document carries no manifest store to fill in"},
    ErrorMessage{Error::PlaceholderNotStored,
                 "ZIP manifest store is not one member stored uncompressed, unencrypted and "
                 "without a data descriptor"},
    ErrorMessage{Error::PlaceholderNotZero, "ZIP manifest store is not a zero-filled placeholder"},
    ErrorMessage{Error::PlaceholderSizeDiffers,
                 "manifest store length differs from the placeholder's: the store must fill it "
                 "exactly"},
};

constexpr bool table_matches_enum() {
    for (std::size_t i = 0; i < kMessages.size(); ++i) {
        if (static_cast<std::size_t>(kMessages[i].error) != i) return false;
    }
    return kMessages.size() == static_cast<std::size_t>(Error::PlaceholderSizeDiffers) + 1;
}
static_assert(table_matches_enum(), "every Error kind has its message, in declaration order");

// A refusal's text is before, the offset in decimal, then after.
struct RefusalMessage {
    Found found;
    std::string_view before;
    std::string_view after;
};

constexpr std::string_view kBytes = "ZIP bytes at offset ";
constexpr std::string_view kMember = "ZIP member at offset ";

constexpr std::array kRefusals{
    RefusalMessage{Found::UnhashedBytes, kBytes,
                   " lie in no hashed range: bytes that no record describes"},
    RefusalMessage{
        Found::UnhashedLocalHeader, kBytes,
        " lie in no hashed range: a local file header that the central directory does not list"},
    RefusalMessage{
        Found::UnhashedCentralHeader, kBytes,
        " lie in no hashed range: a central directory header that the end record does not count"},
    RefusalMessage{Found::UnhashedZip64EndRecord, kBytes,
                   " lie in no hashed range: a ZIP64 end of central directory record"},
    RefusalMessage{Found::UnhashedZip64Locator, kBytes,
                   " lie in no hashed range: a ZIP64 end of central directory locator"},
    RefusalMessage{Found::UnhashedDataDescriptor, kBytes,
                   " lie in no hashed range: a data descriptor"},
    RefusalMessage{Found::UnhashedEndRecord, kBytes,
                   " lie in no hashed range: an end of central directory record"},
    RefusalMessage{Found::OverlapsNextMember, kBytes,
                   " lie in two hashed ranges: a member's and the next member's"},
    RefusalMessage{Found::OverlapsCentralDirectory, kBytes,
                   " lie in two hashed ranges: a member's and the central directory's"},
    RefusalMessage{Found::NameDiffers, kMember,
                   ": its local header and central record disagree on the name"},
    RefusalMessage{Found::MethodDiffers, kMember,
                   ": its local header and central record disagree on the compression method"},
    RefusalMessage{Found::FlagsDiffer, kMember,
                   ": its local header and central record disagree on the general purpose flags"},
    RefusalMessage{Found::Crc32Differs, kMember,
                   ": its local header and central record disagree on the CRC-32"},
    RefusalMessage{Found::CompressedSizeDiffers, kMember,
                   ": its local header and central record disagree on the compressed size"},
    RefusalMessage{Found::UncompressedSizeDiffers, kMember,
                   ": its local header and central record disagree on the uncompressed size"},
    RefusalMessage{
        Found::DescriptorDiffers, kMember,
        ": no data descriptor repeats its central record's CRC-32 and sizes after its data"},
    RefusalMessage{Found::DescriptorLengthUncertain, kMember,
                   ": its data descriptor reads in more than one length"},
    RefusalMessage{
        Found::EndRecordDisagrees, "ZIP end record at offset ",
        " disagrees with the central directory on its disk numbers, entry counts or size"},
    RefusalMessage{
        Found::Zip64LocatorInRecords, kBytes,
        " read as a ZIP64 end of central directory locator inside the central directory"},
};

constexpr bool refusals_match_enum() {
    for (std::size_t i = 0; i < kRefusals.size(); ++i) {
        if (static_cast<std::size_t>(kRefusals[i].found) != i) return false;
    }
    return kRefusals.size() == static_cast<std::size_t>(Found::Zip64LocatorInRecords) + 1;
}
static_assert(refusals_match_enum(), "every Found kind has its message, in declaration order");

}  // namespace

std::string_view message(Error error) noexcept {
    return kMessages[static_cast<std::size_t>(error)].text;
}

std::string message(const Refusal& refusal) {
    const RefusalMessage& text = kRefusals[static_cast<std::size_t>(refusal.found)];
    std::string out(text.before);
    out += std::to_string(refusal.offset);
    out += text.after;
    return out;
}

}  // namespace vantrel
