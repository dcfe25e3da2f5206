#pragma once

#include "bytes/byte_view.h"

namespace vantrel::zip {

// Well-formed UTF-8 as Unicode defines it: shortest forms only, no surrogate code
// points, nothing above U+10FFFF.
bool is_valid_utf8(ByteView text) noexcept;

}  // namespace vantrel::zip
