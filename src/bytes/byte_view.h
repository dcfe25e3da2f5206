// Read-only views of caller-owned bytes: the ground floor that the engine, the
// CRC-32, the store operations and the surface all stand on.
#pragma once

#include <cstdint>
#include <span>

namespace vantrel {

using ByteView = std::span<const std::uint8_t>;

}  // namespace vantrel
