/*
 * Turns the engine's failures into the English text that callers see. An Error selects one fixed
 * sentence, handed out as a view without copying. A Refusal also carries an offset, so its kind
 * selects two fragments and the number is written between them into a new string. Both paths start
 * in an overload of text_of, chosen by the enum's type, and nothing here keeps state between
 * calls, so they may come in any order.
 */
#include "error/error.h"

namespace vantrel {
namespace {

// Each kind's text. A switch without a default: the compiler warns (an error in
// our builds) of a kind added without its text, where a table indexed by the
// kind would be read past its end.
constexpr std::string_view text_of(Error error) noexcept {
    switch (error) {
        case Error::EocdNotFound: return "ZIP end-of-central-directory record not found";
        // This case also ends the fallback below the switch: a value outside the enumerators calls
        // text_of once more with Malformed, which returns here, so the recursion is one step deep.
        case Error::Malformed: return "ZIP archive is truncated or malformed";
        case Error::Zip64Unsupported: return "ZIP64 archives are not supported";
        case Error::CentralDirectoryOutOfRange: return "ZIP central directory offset out of range";
        case Error::InvalidEntryName: return "ZIP entry name is not valid UTF-8";
        case Error::StoreMissing: return "ZIP document carries no manifest store to fill in";
        case Error::PlaceholderNotStored:
            // Adjacent literals are joined with nothing between them, so a sentence split over
            // lines needs its space inside the quotes, here after "and".
            return "ZIP manifest store is not one member stored uncompressed, unencrypted and "
                   "without a data descriptor";
        case Error::PlaceholderNotZero:
            return "ZIP manifest store is not a zero-filled placeholder";
        case Error::PlaceholderSizeDiffers:
            return "manifest store length differs from the placeholder's: the store must fill it "
                   "exactly";
    }
    // No Error holds another value: only a cast could make one.
    return text_of(Error::Malformed);
}

// A refusal's text is before, the offset in decimal, then after.
struct RefusalText {
    // Both views point at string literals, which live as long as the program, so a RefusalText can
    // be returned and copied freely. A view of a temporary string would dangle.
    std::string_view before;
    std::string_view after;
};

// The trailing space matters, because the digits are appended directly after it.
constexpr std::string_view kBytes = "ZIP bytes at offset ";
constexpr std::string_view kMember = "ZIP member at offset ";

// As text_of: one case for every kind, checked by the compiler.
constexpr RefusalText text_of(Found found) noexcept {
    switch (found) {
        // Doubles as the fallback for a value outside the enumerators, as Malformed does for
        // Error. The other Unhashed kinds share its wording up to the colon and differ in the
        // record they name.
        case Found::UnhashedBytes:
            return {kBytes, " lie in no hashed range: bytes that no record describes"};
        case Found::UnhashedLocalHeader:
            return {kBytes,
                    " lie in no hashed range: a local file header that the central directory "
                    "does not list"};
        case Found::UnhashedCentralHeader:
            return {kBytes,
                    " lie in no hashed range: a central directory header that the end record "
                    "does not count"};
        case Found::UnhashedZip64EndRecord:
            return {kBytes, " lie in no hashed range: a ZIP64 end of central directory record"};
        case Found::UnhashedZip64Locator:
            return {kBytes, " lie in no hashed range: a ZIP64 end of central directory locator"};
        case Found::UnhashedDataDescriptor:
            return {kBytes, " lie in no hashed range: a data descriptor"};
        case Found::UnhashedEndRecord:
            return {kBytes, " lie in no hashed range: an end of central directory record"};
        case Found::OverlapsNextMember:
            return {kBytes, " lie in two hashed ranges: a member's and the next member's"};
        case Found::OverlapsCentralDirectory:
            return {kBytes, " lie in two hashed ranges: a member's and the central directory's"};
        // After kMember the second fragment opens with a colon, after kBytes with a space.
        // Crc32Differs at offset 4096 thus reads "ZIP member at offset 4096: its local header and
        // central record disagree on the CRC-32".
        case Found::NameDiffers:
            return {kMember, ": its local header and central record disagree on the name"};
        case Found::MethodDiffers:
            return {kMember,
                    ": its local header and central record disagree on the compression method"};
        case Found::FlagsDiffer:
            return {kMember,
                    ": its local header and central record disagree on the general purpose "
                    "flags"};
        case Found::Crc32Differs:
            return {kMember, ": its local header and central record disagree on the CRC-32"};
        case Found::CompressedSizeDiffers:
            return {kMember,
                    ": its local header and central record disagree on the compressed size"};
        case Found::UncompressedSizeDiffers:
            return {kMember,
                    ": its local header and central record disagree on the uncompressed size"};
        case Found::DescriptorDiffers:
            return {kMember,
                    ": no data descriptor repeats its central record's CRC-32 and sizes after "
                    "its data"};
        case Found::DescriptorLengthUncertain:
            return {kMember, ": its data descriptor reads in more than one length"};
        case Found::EndRecordDisagrees:
            // The one kind with its own opening, since its offset is introduced as that of the end
            // record, neither a member's nor that of stray bytes.
            return {"ZIP end record at offset ",
                    " disagrees with the central directory on its disk numbers, entry counts or "
                    "size"};
        case Found::Zip64LocatorInRecords:
            return {kBytes,
                    " read as a ZIP64 end of central directory locator inside the central "
                    "directory"};
        // A Refusal holds a single kind, so a manifest member that breaks several of the following
        // rules is still reported for just one.
        case Found::ManifestCompressed:
            return {kMember, ": the manifest store is not stored (compression method 0)"};
        case Found::ManifestFlags:
            return {kMember, ": the manifest store's general purpose flags are not 0"};
        case Found::ManifestLocalExtraField:
            return {kMember, ": the manifest store's local header carries an extra field"};
        case Found::ManifestCentralExtraField:
            return {kMember, ": the manifest store's central record carries an extra field"};
        case Found::ManifestSizesDiffer:
            return {kMember, ": the manifest store's compressed and uncompressed sizes differ"};
        case Found::ManifestRepeated:
            return {kMember, ": a second member bears the manifest store's name"};
    }
    // No Found holds another value: only a cast could make one.
    return text_of(Found::UnhashedBytes);
}

}  // namespace

// The view refers to a literal, so it stays valid for the whole run and nothing is allocated,
// which lets this overload be noexcept.
std::string_view message(Error error) noexcept { return text_of(error); }

// Unlike the Error overload this one builds an owned string, whose allocation may throw, so it is
// not noexcept.
std::string message(const Refusal& refusal) {
    const RefusalText text = text_of(refusal.found);
    std::string out(text.before);
    // Plain decimal digits without padding or separators; a 64-bit offset takes at most 20 of
    // them.
    out += std::to_string(refusal.offset);
    out += text.after;
    return out;
}

}  // namespace vantrel
