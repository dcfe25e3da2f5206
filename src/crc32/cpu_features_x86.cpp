// x86-64: the CPUID bits of each feature, and whether the operating system saves
// the AVX and AVX-512 registers. CPUID is asked through <intrin.h> on Windows (MSVC,
// clang-cl, mingw-w64) and <cpuid.h> elsewhere.
#include "crc32/cpu_features.h"

#if defined(VANTREL_ARCH_X86_64)

#include <immintrin.h>

#include <cstdint>

#if defined(_WIN32)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

#if defined(__APPLE__)
#include "crc32/cpu_features_apple.h"
#endif

namespace vantrel::crc32 {
namespace {

struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

CpuidRegisters cpuid(unsigned leaf, unsigned subleaf) noexcept {
    CpuidRegisters out;
#if defined(_WIN32)
    int registers[4] = {};
    __cpuidex(registers, static_cast<int>(leaf), static_cast<int>(subleaf));
    out.eax = static_cast<std::uint32_t>(registers[0]);
    out.ebx = static_cast<std::uint32_t>(registers[1]);
    out.ecx = static_cast<std::uint32_t>(registers[2]);
    out.edx = static_cast<std::uint32_t>(registers[3]);
#else
    __cpuid_count(leaf, subleaf, out.eax, out.ebx, out.ecx, out.edx);
#endif
    return out;
}

bool bit(std::uint32_t value, unsigned index) noexcept { return ((value >> index) & 1U) != 0; }

// XCR0: which register states the operating system saves on a context switch.
// (GCC declares _xgetbv signed, MSVC unsigned.)
VANTREL_TARGET("xsave") std::uint64_t xcr0() noexcept {
    return static_cast<std::uint64_t>(_xgetbv(0));
}

// The XMM and YMM state: what VPCLMULQDQ on 256-bit registers needs, as AVX2 does.
constexpr std::uint64_t kAvxState = 0x06;

bool system_saves_avx_state(bool osxsave) noexcept {
    return osxsave && (xcr0() & kAvxState) == kAvxState;
}

#if defined(__APPLE__)
// macOS turns the AVX-512 state on for a thread at its first use, so XCR0 does
// not show it beforehand; the kernel says whether it will.
bool system_saves_avx512_state(bool /* osxsave */) noexcept {
    return apple_hw_optional("hw.optional.avx512f");
}
#else
// The opmask registers and both halves of the upper ZMM state, beside XMM and YMM.
constexpr std::uint64_t kAvx512State = 0xE6;

bool system_saves_avx512_state(bool osxsave) noexcept {
    return osxsave && (xcr0() & kAvx512State) == kAvx512State;
}
#endif

}  // namespace

CpuFeatures detect_cpu_features() noexcept {
    CpuFeatures features;
    const std::uint32_t highest_leaf = cpuid(0, 0).eax;
    if (highest_leaf < 1) return features;
    const CpuidRegisters leaf1 = cpuid(1, 0);
    features.pclmulqdq = bit(leaf1.ecx, 1);
    features.sse4_1 = bit(leaf1.ecx, 19);
    if (highest_leaf < 7) return features;
    const CpuidRegisters leaf7 = cpuid(7, 0);
    const bool osxsave = bit(leaf1.ecx, 27);
    const bool avx_state = system_saves_avx_state(osxsave);
    const bool avx512_state = system_saves_avx512_state(osxsave);
    features.avx2 = avx_state && bit(leaf7.ebx, 5);
    features.avx512f = avx512_state && bit(leaf7.ebx, 16);
    features.avx512vl = avx512_state && bit(leaf7.ebx, 31);
    // VPCLMULQDQ comes with AVX2 alone on some CPUs (AMD Zen 3, Intel's client
    // cores without AVX-512): it is there with the YMM state, and the AVX-512
    // variant asks for AVX-512 besides.
    features.vpclmulqdq = avx_state && bit(leaf7.ecx, 10);
    return features;
}

}  // namespace vantrel::crc32

#endif  // VANTREL_ARCH_X86_64
