#include "zip/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel::zip {
namespace {

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence that starts with lead, or 0 for a byte that cannot lead.
// C0, C1 and F5 to FF never appear in well-formed UTF-8.
std::size_t sequence_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The second byte's range narrows for four leads: E0 (overlong), ED (surrogates),
// F0 (overlong) and F4 (above U+10FFFF).
bool second_byte_allowed(std::uint8_t lead, std::uint8_t second) {
    switch (lead) {
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xED: return second >= 0x80 && second <= 0x9F;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return is_continuation(second);
    }
}

// How many bytes from the start are ASCII, counted eight at a time: most names
// are ASCII all through, and an ASCII byte is a whole character wherever it is.
std::size_t ascii_prefix(ByteView text) {
    std::size_t i = 0;
    for (; text.size() - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.subspan(i, 8).data(), sizeof word);
        if ((word & 0x8080808080808080U) != 0) break;
    }
    return i;
}

}  // namespace

bool is_valid_utf8(ByteView text) noexcept {
    std::size_t i = ascii_prefix(text);
    while (i < text.size()) {
        const std::uint8_t lead = text[i];
        const std::size_t length = sequence_length(lead);
        if (length == 0 || length > text.size() - i) return false;
        if (length > 1 && !second_byte_allowed(lead, text[i + 1])) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (!is_continuation(text[i + k])) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace vantrel::zip
