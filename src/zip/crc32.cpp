#include "zip/crc32.h"

namespace vantrel::zip {
namespace {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320;

}  // namespace

std::uint32_t crc32(ByteView bytes) noexcept {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // All ones when the bit shifted out is set: the polynomial is folded in
            // without a branch.
            const std::uint32_t fold = 0U - (crc & 1U);
            crc = (crc >> 1) ^ (kReflectedPolynomial & fold);
        }
    }
    return ~crc;
}

}  // namespace vantrel::zip
