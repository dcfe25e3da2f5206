// Manifest store operations: the module's functions in terms of the engine, on byte
// views and engine values only.
#pragma once

#include <string_view>

#include "error/result.h"
#include "zip/byte_view.h"
#include "zip/layout.h"
#include "zip/output_buffer.h"

namespace vantrel::binding {

// Where a ZIP-based document carries its C2PA Manifest Store. Compared byte for
// byte: no case folding, no path clean-up.
inline constexpr std::string_view MANIFEST_PATH = "META-INF/content_credential.c2pa";

Result<zip::CentralDirectoryRange> central_directory_range(ByteView document);

// The document with manifest_store as its one manifest member: every manifest
// member is removed, then one stored member holding the store is appended.
Result<zip::OutputBuffer> embed_manifest(ByteView document, ByteView manifest_store);

// The document without any manifest member; an exact copy when it has none.
Result<zip::OutputBuffer> remove_manifest(ByteView document);

}  // namespace vantrel::binding
