// The reference that the single-write plans are checked against: insertion and
// removal as separate rebuilds, each parsing its input afresh and writing a
// document of its own. Only tests and fuzz targets use them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bytes/byte_view.h"
#include "error/result.h"
#include "zip/insert.h"
#include "zip/layout.h"
#include "zip/rebuild_plan.h"
#include "zip/remove.h"

namespace vantrel::zip {

// A document that a reference rebuild wrote.
struct Written {
    std::vector<std::uint8_t> bytes;

    ByteView view() const { return bytes; }
    std::uint64_t size() const { return bytes.size(); }
};

// Plan: a RebuildPlan, or the binding's PlannedDocument.
template <class Plan>
Written written(const Plan& plan) {
    Written out{std::vector<std::uint8_t>(plan.output_size())};
    plan.write_to(out.bytes);
    return out;
}

// The plan of inserting one stored member into the archive as it is. It reads
// the layout as the read functions do: the reference embedding inserts into the
// document that removal wrote, whose last record may end in bytes that look
// like a ZIP64 locator, and embedding checks its input in removal alone.
inline Result<RebuildPlan> plan_insertion(ByteView archive, std::string_view name,
                                          ByteView content) {
    const auto layout = parse_layout(archive);
    if (!layout) return layout.error();
    return append_stored_entry(RebuildPlan::copy_of(archive, *layout), name, content);
}

inline Result<Written> insert_zip_entry(ByteView archive, std::string_view name, ByteView content) {
    const auto plan = plan_insertion(archive, name, content);
    if (!plan) return plan.error();
    return written(*plan);
}

inline Result<Written> remove_zip_entry(ByteView archive, std::string_view name) {
    const auto plan = plan_removal(archive, name);
    if (!plan) return plan.error();
    return written(*plan);
}

}  // namespace vantrel::zip
