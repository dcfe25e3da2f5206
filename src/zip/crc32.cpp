#include "zip/crc32.h"

#include <array>

namespace vantrel::zip {
namespace {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320;

// Eight steps of the bitwise CRC on a register value: shift out one bit at a
// time, folding the polynomial in whenever that bit is set.
constexpr std::uint32_t eight_bit_steps(std::uint32_t crc) {
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1U) != 0 ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
    }
    return crc;
}

// The eight steps are linear in the register's low byte, so they amount to XORing
// in, for each set bit k of that byte, the fold that bit k alone causes. These
// eight constants replace the usual 256-entry table; every one of them is used
// for every byte, whatever its value.
constexpr std::array<std::uint32_t, 8> fold_of_bit = [] {
    std::array<std::uint32_t, 8> folds{};
    for (unsigned k = 0; k < 8; ++k) folds[k] = eight_bit_steps(1U << k);
    return folds;
}();

}  // namespace

std::uint32_t crc32(ByteView bytes) noexcept {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        const std::uint32_t low = (crc ^ byte) & 0xFFU;
        crc >>= 8;
        for (unsigned k = 0; k < 8; ++k) crc ^= fold_of_bit[k] * ((low >> k) & 1U);
    }
    return ~crc;
}

}  // namespace vantrel::zip
