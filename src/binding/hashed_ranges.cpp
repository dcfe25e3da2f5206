/*
 * Runs the ZIP engine's range computation with MANIFEST_PATH as the excluded name, passing
 * failures through.
 */
#include "binding/hashed_ranges.h"

#include "binding/manifest.h"

namespace vantrel::binding {

Result<zip::HashedRanges, HashingFailure> hashed_ranges(ByteView document) {
    return zip::hashed_ranges(document, MANIFEST_PATH);
}

}  // namespace vantrel::binding
