#include "zip/remove.h"

#include <algorithm>
#include <vector>

#include "zip/acceptance.h"
#include "zip/byte_reader.h"
#include "zip/entry.h"
#include "zip/writer.h"

namespace vantrel::zip {
namespace {

// A kept entry and the offset its local header has in the output.
struct Relocation {
    const CdEntry* entry;
    std::uint32_t new_offset;
};

// Entries that share one local header, layout.entries[first, end): their span is
// the shared offset up to the span end of the last of them, the others' spans
// being empty.
struct SharedHeader {
    std::size_t end;
    std::uint64_t span_end;
    bool any_kept;
};

Result<SharedHeader> shared_header_at(const ZipLayout& layout, std::size_t first,
                                      std::string_view removed_name) {
    const std::uint64_t offset = layout.entries[first].local_header_offset;
    SharedHeader group{.end = first, .span_end = offset, .any_kept = false};
    while (group.end < layout.entries.size() &&
           layout.entries[group.end].local_header_offset == offset) {
        const auto end = span_end(layout, group.end);
        if (!end) return end.error();
        group.span_end = *end;
        group.any_kept = group.any_kept || layout.entries[group.end].name != removed_name;
        ++group.end;
    }
    return group;
}

// Plans the span of every kept entry, back to back, and lists where each goes.
// A span shared by several records is written once if any of them is kept, and
// each kept one points at that copy: giving each record its own (empty) span
// would point the earlier ones at whatever follows in the output.
Result<std::vector<Relocation>> plan_kept_spans(const ByteReader& input, const ZipLayout& layout,
                                                std::string_view removed_name, RebuildPlan& plan) {
    using Part = RebuildPlan::Part;
    std::vector<Relocation> relocations;
    relocations.reserve(layout.entries.size());
    for (std::size_t first = 0; first < layout.entries.size();) {
        const auto group = shared_header_at(layout, first, removed_name);
        if (!group) return group.error();
        if (group->any_kept) {
            const std::uint64_t start = layout.entries[first].local_header_offset;
            const std::uint64_t length = group->span_end - start;
            // A parsed layout's spans end at or before cd_offset: the test is the
            // bounds check of the copy, and does not fire.
            if (!input.contains(start, length)) return Error::Malformed;
            const std::uint64_t new_offset = plan.size_of(Part::Members);
            if (!writable_u32(new_offset)) return Error::Zip64Unsupported;
            plan.copy_from_archive(Part::Members, start, length);
            for (std::size_t i = first; i < group->end; ++i) {
                const CdEntry& entry = layout.entries[i];
                if (entry.name != removed_name) {
                    relocations.push_back({&entry, static_cast<std::uint32_t>(new_offset)});
                }
            }
        }
        first = group->end;
    }
    return relocations;
}

// Plans each kept entry's central directory record unchanged but for its
// relative offset of local header.
Result<void> plan_kept_records(const ByteReader& input, const std::vector<Relocation>& relocations,
                               RebuildPlan& plan) {
    using Part = RebuildPlan::Part;
    for (const Relocation& relocation : relocations) {
        const CdEntry& entry = *relocation.entry;
        // parse_layout has read every record inside the input: the test is the
        // bounds check of the copy, and does not fire.
        if (!input.contains(entry.cd_record_offset, entry.cd_record_len)) return Error::Malformed;
        const std::uint64_t record_start = plan.size_of(Part::Records);
        plan.copy_records_from_archive(entry.cd_record_offset, entry.cd_record_len, 1);
        plan.patch_u32(Part::Records, record_start + kLocalHeaderOffsetField,
                       relocation.new_offset);
    }
    return {};
}

bool has_entry_named(const ZipLayout& layout, std::string_view name) {
    return std::any_of(layout.entries.begin(), layout.entries.end(),
                       [name](const CdEntry& entry) { return entry.name == name; });
}

}  // namespace

Result<RebuildPlan> plan_removal(ByteView archive, std::string_view name) {
    using Part = RebuildPlan::Part;
    const auto layout = layout_for_rebuild(archive);
    if (!layout) return layout.error();
    if (!has_entry_named(*layout, name)) return RebuildPlan::copy_of(archive, *layout);

    const ByteReader input(archive);
    RebuildPlan plan(archive);
    const auto relocations = plan_kept_spans(input, *layout, name, plan);
    if (!relocations) return relocations.error();
    const auto records = plan_kept_records(input, *relocations, plan);
    if (!records) return records.error();

    const auto end = rebuilt_end_record(plan.size_of(Part::Members), plan.size_of(Part::Records),
                                        plan.entry_count());
    if (!end) return end.error();
    finish_rebuild(plan, *end);
    return plan;
}

}  // namespace vantrel::zip
