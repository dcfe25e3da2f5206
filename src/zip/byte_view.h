// Read-only views of caller-owned bytes.
#pragma once

#include <cstdint>
#include <span>

namespace vantrel {

using ByteView = std::span<const std::uint8_t>;

}  // namespace vantrel
