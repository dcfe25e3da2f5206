// Insertion of one stored member into a rebuild plan.
#pragma once

#include <string_view>

#include "bytes/byte_view.h"
#include "error/result.h"
#include "zip/rebuild_plan.h"

namespace vantrel::zip {

// The plan of inserting into the archive that plan describes, as if that archive
// had been written and parsed again: its central directory begins at the end of
// the plan's Members and its entry_count() records fill Records. The new stored
// member's local header goes where that central directory began, so every byte
// before it keeps its offset; the new member's record follows the old ones, and
// a new end record without comment closes the archive. Members of the same name
// are left alone. This holds for a plan from RebuildPlan::copy_of and from
// plan_removal. Borrows content.
Result<RebuildPlan> append_stored_entry(RebuildPlan plan, std::string_view name, ByteView content);

}  // namespace vantrel::zip
