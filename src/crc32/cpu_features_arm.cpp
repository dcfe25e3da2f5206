// AArch64: whether the CRC32 instructions are there, as each operating system
// reports it; the portable CRC-32 serves where none does.
#include "crc32/cpu_features.h"

#if defined(VANTREL_ARCH_AARCH64_LE)

#if defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#elif defined(__APPLE__)
#include "crc32/cpu_features_apple.h"
#elif defined(_WIN32)
#include "crc32/windows_api.h"
#ifndef PF_ARM_V8_CRC32_INSTRUCTIONS_AVAILABLE
#define PF_ARM_V8_CRC32_INSTRUCTIONS_AVAILABLE 31  // older SDKs lack the name
#endif
#endif

namespace vantrel::crc32 {
namespace {

bool has_armv8_crc32() noexcept {
#if defined(__linux__)
    return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#elif defined(__APPLE__)
    return apple_hw_optional("hw.optional.armv8_crc32");
#elif defined(_WIN32)
    return IsProcessorFeaturePresent(PF_ARM_V8_CRC32_INSTRUCTIONS_AVAILABLE) != 0;
#else
    return false;
#endif
}

}  // namespace

CpuFeatures detect_cpu_features() noexcept {
    CpuFeatures features;
    features.armv8_crc32 = has_armv8_crc32();
    return features;
}

}  // namespace vantrel::crc32

#endif  // VANTREL_ARCH_AARCH64_LE
