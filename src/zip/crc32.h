// The CRC-32 of the ZIP format: reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, result complemented.
#pragma once

#include <cstdint>

#include "zip/byte_view.h"

namespace vantrel::zip {

// The CRC-32 of bytes, in one pass and without a lookup table. Empty input gives 0.
std::uint32_t crc32(ByteView bytes) noexcept;

}  // namespace vantrel::zip
