// The CRC-32 of the ZIP format: reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, result complemented.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "zip/byte_view.h"

namespace vantrel::zip {

// The CRC-32 of bytes, in one pass and without a lookup table, by the fastest
// variant this CPU runs. Empty input gives 0.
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

}  // namespace vantrel::zip
