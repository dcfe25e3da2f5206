// The CRC-32 variants of each architecture, declared where the architecture has
// them; crc32.cpp lists them.
#pragma once

#include <cstdint>

#include "bytes/byte_view.h"
#include "crc32/cpu_features.h"

namespace vantrel::crc32::detail {

// The bitwise definition, a byte at a time. Runs everywhere.
std::uint32_t update_portable(std::uint32_t crc, ByteView bytes) noexcept;

#if defined(VANTREL_ARCH_X86_64)
#define VANTREL_CRC32_X86 1
// Carry-less multiplication (PCLMULQDQ) folding 16 bytes per lane.
bool runs_pclmul() noexcept;
std::uint32_t update_pclmul(std::uint32_t crc, ByteView bytes) noexcept;
// The same folding on 32-byte AVX2 registers (VPCLMULQDQ without AVX-512).
bool runs_vpclmul_avx2() noexcept;
std::uint32_t update_vpclmul_avx2(std::uint32_t crc, ByteView bytes) noexcept;
// The same folding on 64-byte AVX-512 registers (VPCLMULQDQ).
bool runs_vpclmul_avx512() noexcept;
std::uint32_t update_vpclmul_avx512(std::uint32_t crc, ByteView bytes) noexcept;
#endif

#if defined(VANTREL_ARCH_AARCH64_LE)
#define VANTREL_CRC32_ARM 1
// The ARMv8 CRC32 instructions, which compute this very polynomial.
bool runs_armv8_crc32() noexcept;
std::uint32_t update_armv8_crc32(std::uint32_t crc, ByteView bytes) noexcept;
#endif

}  // namespace vantrel::crc32::detail
