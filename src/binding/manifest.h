// Manifest store operations: the module's functions in terms of the engine, on byte
// views and engine values only.
#pragma once

#include <string_view>

#include "error/result.h"
#include "zip/byte_view.h"
#include "zip/layout.h"

namespace vantrel::binding {

// Where a ZIP-based document carries its C2PA Manifest Store. Compared byte for
// byte: no case folding, no path clean-up.
inline constexpr std::string_view MANIFEST_PATH = "META-INF/content_credential.c2pa";

Result<zip::CentralDirectoryRange> central_directory_range(ByteView document);

}  // namespace vantrel::binding
