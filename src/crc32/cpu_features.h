// What the CPU and its operating system offer the CRC-32 variants, asked in one
// place per architecture: cpu_features_x86.cpp and cpu_features_arm.cpp, each
// with one branch per operating system where the question differs.
#pragma once

#if (defined(__x86_64__) || defined(_M_X64)) && !defined(_M_ARM64EC)
#define VANTREL_ARCH_X86_64 1
#elif defined(_M_ARM64) || \
    (defined(__aarch64__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#define VANTREL_ARCH_AARCH64_LE 1
#endif

// Lets one function use instructions that the rest of the build does not assume.
// MSVC needs nothing: it emits any intrinsic anywhere.
#if defined(_MSC_VER) && !defined(__clang__)
#define VANTREL_TARGET(features)
#else
#define VANTREL_TARGET(features) [[gnu::target(features)]]
#endif

namespace vantrel::crc32 {

// Each field is true only when the CPU has the instructions and the operating
// system saves the registers they use.
struct CpuFeatures {
    bool pclmulqdq = false;  // x86-64: carry-less multiplication on 128-bit registers
    bool sse4_1 = false;     // x86-64
    bool avx2 = false;       // x86-64: integer instructions on 256-bit registers
    bool avx512f = false;    // x86-64: AVX-512 Foundation
    bool avx512vl = false;   // x86-64: AVX-512 on 128- and 256-bit registers
    bool vpclmulqdq = false; // x86-64: carry-less multiplication on vector registers
    bool armv8_crc32 = false;  // AArch64: the CRC32 instructions
};

// Asks the CPU and the operating system, on every call; all false on an
// architecture without CRC-32 variants.
CpuFeatures detect_cpu_features() noexcept;

// detect_cpu_features, asked once per process.
const CpuFeatures& cpu_features() noexcept;

}  // namespace vantrel::crc32
