// The engine's one failure type and the messages that callers see.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantrel {

enum class Error : std::uint8_t {
    EocdNotFound,                ///< no end of central directory record reaches the end of the input
    Malformed,                   ///< a record is truncated, misplaced or carries a wrong signature,
                                 ///< or a rebuild's end record undercounts the records
    Zip64Unsupported,            ///< a field holds a ZIP64 marker, or a value would need one
    CentralDirectoryOutOfRange,  ///< an offset points past where it may point
    InvalidEntryName,            ///< an entry name is not valid UTF-8
    MemberExtentUnknown,         ///< a member's data descriptor is not where its sizes put it,
                                 ///< or its bytes run into the next member's
    StoreMissing,                ///< no member holds a manifest store to fill in
    PlaceholderNotStored,        ///< the store is not one member whose data lies as it is
    PlaceholderNotZero,          ///< the store is not all zero bytes
    PlaceholderSizeDiffers,      ///< the store to fill in is not the placeholder's length
};

// The text a Python caller sees as the ValueError's single argument.
std::string_view message(Error error) noexcept;

}  // namespace vantrel
