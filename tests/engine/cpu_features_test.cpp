#include "crc32/cpu_features.h"

#include <gtest/gtest.h>

namespace vantrel::crc32 {
namespace {

// The compiler's runtime reads CPUID and XCR0 by code of its own (libgcc,
// compiler-rt): the two must agree on every feature, under every operating
// system the tests run on (Linux, and Windows under Wine).
#if defined(VANTREL_ARCH_X86_64) && defined(__GNUC__)
TEST(CpuFeaturesTest, AgreeWithTheCompilersRuntime) {
    __builtin_cpu_init();
    const CpuFeatures features = detect_cpu_features();
    EXPECT_EQ(features.pclmulqdq, __builtin_cpu_supports("pclmul") != 0);
    EXPECT_EQ(features.sse4_1, __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ(features.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(features.avx512f, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(features.avx512vl, __builtin_cpu_supports("avx512vl") != 0);
    EXPECT_EQ(features.vpclmulqdq, __builtin_cpu_supports("vpclmulqdq") != 0);
    EXPECT_FALSE(features.armv8_crc32);
}
#endif

}  // namespace
}  // namespace vantrel::crc32
