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
    ErrorMessage{Error::MemberExtentUnknown,
                 "ZIP member extent cannot be determined: a data descriptor is not where the "
                 "sizes put it, or members overlap"},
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

}  // namespace

std::string_view message(Error error) noexcept {
    return kMessages[static_cast<std::size_t>(error)].text;
}

}  // namespace vantrel
