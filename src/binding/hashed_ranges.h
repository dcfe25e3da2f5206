// What a C2PA signer or validator hashes in a ZIP-based document.
#pragma once

#include "bytes/byte_view.h"
#include "error/result.h"
#include "zip/hashed_ranges.h"

namespace vantrel::binding {

// Every member but those named MANIFEST_PATH, whole, in local-header order; the
// central directory without the CRC-32 field of each manifest member's record,
// then the end record. Refused unless every byte of the document lies in one of
// those, a manifest member's local header and data, or the CRC-32 fields cut.
Result<zip::HashedRanges, HashingFailure> hashed_ranges(ByteView document);

}  // namespace vantrel::binding
