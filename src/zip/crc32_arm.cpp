// CRC-32 with the ARMv8 CRC32 instructions, which compute exactly the ZIP
// polynomial on the reflected register: eight bytes per instruction, then bytes.
#include "zip/crc32_variants.h"

#if defined(VANTREL_CRC32_ARM)

#include <arm_acle.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>

#include <cstring>

namespace vantrel::zip::crc32_impl {

bool runs_armv8_crc32() noexcept { return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0; }

[[gnu::target("+crc")]]
std::uint32_t update_armv8_crc32(std::uint32_t crc, ByteView bytes) noexcept {
    for (; bytes.size() >= 8; bytes = bytes.subspan(8)) {
        std::uint64_t word;  // little-endian: the first byte is the lowest
        std::memcpy(&word, bytes.data(), sizeof word);
        crc = __crc32d(crc, word);
    }
    for (const std::uint8_t byte : bytes) crc = __crc32b(crc, byte);
    return crc;
}

}  // namespace vantrel::zip::crc32_impl

#endif  // VANTREL_CRC32_ARM
