// Removal of every member of a given name.
#pragma once

#include <string_view>

#include "bytes/byte_view.h"
#include "error/result.h"
#include "zip/rebuild_plan.h"

namespace vantrel::zip {

// The plan of the archive without every entry named name (compared byte for
// byte). Without such an entry, RebuildPlan::copy_of the archive: an exact copy.
// Otherwise the kept entries' spans move together from offset 0, their central
// directory records follow in local-header order with new offsets, and a new
// end record without comment closes the archive. Borrows archive.
Result<RebuildPlan> plan_removal(ByteView archive, std::string_view name);

}  // namespace vantrel::zip
