// The last step of signing: the real store in place of the zero-filled
// placeholder that was hashed around.
#pragma once

#include "binding/manifest.h"
#include "bytes/byte_view.h"
#include "error/result.h"

namespace vantrel::binding {

// The document with store in place of its placeholder: the data of its one
// manifest member, stored as it is and all zero bytes, of store's length. The
// store's bytes and the CRC-32 in the member's local header and central record
// change; every other byte stays where it is, so every hashed range hashes as
// before. Refuses whatever hashed_ranges refuses, with its failure, then a
// document without a manifest member, one whose store is not one member stored
// as it is, one whose store is not all zero bytes, and a store of another
// length, in that order.
Result<PlannedDocument, HashingFailure> plan_fill_placeholder(ByteView document, ByteView store);

}  // namespace vantrel::binding
