/*
 * Keeps one CPU feature detection result for the whole process.
 */
#include "crc32/cpu_features.h"

namespace vantrel::crc32 {

#if !defined(VANTREL_ARCH_X86_64) && !defined(VANTREL_ARCH_AARCH64_LE)
CpuFeatures detect_cpu_features() noexcept { return {}; }
#endif

const CpuFeatures& cpu_features() noexcept {
    // Concurrent first callers wait here until one detection finishes.
    static const CpuFeatures features = detect_cpu_features();
    return features;
}

}  // namespace vantrel::crc32
