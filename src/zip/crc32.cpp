#include "zip/crc32.h"

#include <array>

#include "zip/crc32_variants.h"

namespace vantrel::zip {
namespace crc32_impl {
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
    {"vpclmulqdq-avx512", runs_vpclmul_avx512, update_vpclmul_avx512},
#endif
#if defined(VANTREL_CRC32_ARM)
    {"armv8-crc32", runs_armv8_crc32, update_armv8_crc32},
#endif
};

}  // namespace
}  // namespace crc32_impl

std::span<const Crc32Variant> crc32_variants() noexcept { return crc32_impl::kVariants; }

// The CPU is asked on every call rather than once: the answer is a load from
// what the runtime found at start-up, and no state of our own has to be kept.
std::uint32_t crc32(ByteView bytes) noexcept {
    const std::span<const Crc32Variant> variants = crc32_variants();
    for (auto variant = variants.rbegin(); variant != variants.rend(); ++variant) {
        if (variant->runs_here()) return ~variant->update(0xFFFFFFFF, bytes);
    }
    return ~crc32_impl::update_portable(0xFFFFFFFF, bytes);
}

}  // namespace vantrel::zip
