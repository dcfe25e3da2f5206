// The CRC-32 of the ZIP format: reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, result complemented.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bytes/byte_view.h"

namespace vantrel::crc32 {

// The CRC-32 of bytes, in one pass and without a lookup table, by
// crc32_chosen_variant. Empty input gives 0.
std::uint32_t crc32(ByteView bytes) noexcept;

// One way of computing the CRC: update carries the CRC register (neither
// initialised nor complemented) over bytes, so that crc32(b) is
// ~update(0xFFFFFFFF, b) for every variant.
struct Crc32Variant {
    std::string_view name;
    bool (*runs_here)() noexcept;  // whether this CPU has the instructions it needs
    std::uint32_t (*update)(std::uint32_t crc, ByteView bytes) noexcept;
};

// Every variant built for this architecture, the portable loop first and the
// others in the order crc32 prefers them least to most.
std::span<const Crc32Variant> crc32_variants() noexcept;

// The variant crc32 uses: choose_crc32_variant(crc32_variants()), chosen on the
// first call and kept for the life of the process.
const Crc32Variant& crc32_chosen_variant() noexcept;

// Of variants (not empty), ordered as crc32_variants orders them, the last
// that runs here and passes crc32_self_check; the first, the portable loop,
// which is taken unchecked, when none does. A variant that does not run here is
// never called.
const Crc32Variant& choose_crc32_variant(std::span<const Crc32Variant> variants) noexcept;

// Whether variant carries the register exactly as the portable loop does over a
// fixed buffer: every length from 0 to 1,024 bytes, from the initial register at
// the buffer's start and from another register 13 bytes in. Those lengths pass
// through every fold width and every tail of the folding variants.
bool crc32_self_check(const Crc32Variant& variant) noexcept;

}  // namespace vantrel::crc32
