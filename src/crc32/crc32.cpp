#include "crc32/crc32.h"

#include <array>
#include <cstddef>

#include "crc32/crc32_variants.h"

namespace vantrel::crc32 {
namespace detail {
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

bool runs_everywhere() noexcept { return true; }

}  // namespace

std::uint32_t update_portable(std::uint32_t crc, ByteView bytes) noexcept {
    for (const std::uint8_t byte : bytes) {
        const std::uint32_t low = (crc ^ byte) & 0xFFU;
        crc >>= 8;
        for (unsigned k = 0; k < 8; ++k) crc ^= fold_of_bit[k] * ((low >> k) & 1U);
    }
    return crc;
}

namespace {

constexpr Crc32Variant kVariants[] = {
    {"portable", runs_everywhere, update_portable},
#if defined(VANTREL_CRC32_X86)
    {"pclmulqdq", runs_pclmul, update_pclmul},
    {"vpclmulqdq-avx2", runs_vpclmul_avx2, update_vpclmul_avx2},
    {"vpclmulqdq-avx512", runs_vpclmul_avx512, update_vpclmul_avx512},
#endif
#if defined(VANTREL_CRC32_ARM)
    {"armv8-crc32", runs_armv8_crc32, update_armv8_crc32},
#endif
};

}  // namespace
}  // namespace detail

std::span<const Crc32Variant> crc32_variants() noexcept { return detail::kVariants; }

namespace {

constexpr std::size_t kLongestChecked = 1024;
constexpr std::size_t kSecondStart = 13;
constexpr std::size_t kCheckBytes = kSecondStart + kLongestChecked;

// Bytes from a xorshift generator, so that every bit of every lane and tail
// takes both values somewhere.
constexpr std::array<std::uint8_t, kCheckBytes> kCheckBuffer = [] {
    std::array<std::uint8_t, kCheckBytes> bytes{};
    std::uint32_t state = 0x9E3779B9;
    for (std::uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}();

}  // namespace

bool crc32_self_check(const Crc32Variant& variant) noexcept {
    const ByteView buffer(kCheckBuffer);
    // The portable register after each prefix of the buffer.
    std::array<std::uint32_t, kCheckBytes + 1> expected{};
    expected[0] = 0xFFFFFFFF;
    for (std::size_t i = 0; i < kCheckBytes; ++i) {
        expected[i + 1] = detail::update_portable(expected[i], buffer.subspan(i, 1));
    }
    for (const std::size_t start : {std::size_t{0}, kSecondStart}) {
        for (std::size_t length = 0; length <= kLongestChecked; ++length) {
            const std::uint32_t got =
                variant.update(expected[start], buffer.subspan(start, length));
            if (got != expected[start + length]) return false;
        }
    }
    return true;
}

const Crc32Variant& choose_crc32_variant(std::span<const Crc32Variant> variants) noexcept {
    for (std::size_t i = variants.size() - 1; i > 0; --i) {
        if (variants[i].runs_here() && crc32_self_check(variants[i])) return variants[i];
    }
    return variants.front();
}

// A function-local static: the first caller chooses, under the guard that the
// language puts around its initialisation, and every later call only reads it.
const Crc32Variant& crc32_chosen_variant() noexcept {
    static const Crc32Variant& chosen = choose_crc32_variant(crc32_variants());
    return chosen;
}

std::uint32_t crc32(ByteView bytes) noexcept {
    return ~crc32_chosen_variant().update(0xFFFFFFFF, bytes);
}

}  // namespace vantrel::crc32
