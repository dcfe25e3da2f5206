// CRC-32 with the ARMv8 CRC32 instructions, which compute exactly the ZIP
// polynomial on the reflected register: eight bytes per instruction, then bytes.
#include "crc32/crc32_variants.h"

#if defined(VANTREL_CRC32_ARM)

#include <cstring>

// Each compiler names the instructions its own way. When the whole build does
// not target them, GCC's <arm_acle.h> still turns them on inside its inline
// functions, while clang's declares nothing and its builtins serve instead.
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define VANTREL_CRC_TARGET
#define VANTREL_CRC32D __crc32d
#define VANTREL_CRC32B __crc32b
#elif defined(__ARM_FEATURE_CRC32)
#include <arm_acle.h>
#define VANTREL_CRC_TARGET
#define VANTREL_CRC32D __crc32d
#define VANTREL_CRC32B __crc32b
#elif defined(__clang__)
#define VANTREL_CRC_TARGET VANTREL_TARGET("crc")
#define VANTREL_CRC32D __builtin_arm_crc32d
#define VANTREL_CRC32B __builtin_arm_crc32b
#else
#include <arm_acle.h>
#define VANTREL_CRC_TARGET VANTREL_TARGET("+crc")
#define VANTREL_CRC32D __crc32d
#define VANTREL_CRC32B __crc32b
#endif

namespace vantrel::crc32::detail {

bool runs_armv8_crc32() noexcept { return cpu_features().armv8_crc32; }

VANTREL_CRC_TARGET
std::uint32_t update_armv8_crc32(std::uint32_t crc, ByteView bytes) noexcept {
    for (; bytes.size() >= 8; bytes = bytes.subspan(8)) {
        std::uint64_t word;  // little-endian: the first byte is the lowest
        std::memcpy(&word, bytes.data(), sizeof word);
        crc = VANTREL_CRC32D(crc, word);
    }
    for (const std::uint8_t byte : bytes) crc = VANTREL_CRC32B(crc, byte);
    return crc;
}

}  // namespace vantrel::crc32::detail

#endif  // VANTREL_CRC32_ARM
