// insert_zip_entry with a few names and contents: every successful rebuild
// parses again, keeps every byte before the old central directory, lists the
// old entries unchanged and reads the new member back as the content.
#include "binding/manifest.h"
#include "fuzz_check.h"
#include "reference_rebuilds.h"

namespace {

using namespace vantrel;

void check_insert(ByteView input, const Result<zip::ZipLayout>& layout, const std::string& name,
                  std::string_view content_text) {
    const ByteView content = fuzz::bytes_of(content_text);
    const auto out = zip::insert_zip_entry(input, name, content);
    if (!layout) return fuzz::check_parse_error_passes_through(out, layout);
    // Inputs here are far too small for any other limit.
    if (layout->entries.size() == 0xFFFE) {
        FUZZ_CHECK(!out && out.error() == Error::Zip64Unsupported);
        return;
    }
    FUZZ_CHECK(out.has_value());
    const ByteView rebuilt = out->view();
    const auto again = zip::parse_layout(rebuilt);
    FUZZ_CHECK(again.has_value());
    fuzz::check_layout(rebuilt, *again);
    fuzz::check_written_end_record(rebuilt, *again);

    FUZZ_CHECK(fuzz::same_bytes(rebuilt.first(layout->cd_offset), input.first(layout->cd_offset)));
    FUZZ_CHECK(again->entries.size() == layout->entries.size() + 1);
    // The new member lies above every old local header: last in layout order.
    const zip::CdEntry& added = again->entries.back();
    FUZZ_CHECK(added.name == name && added.local_header_offset == layout->cd_offset);
    const auto added_data = fuzz::stored_data(rebuilt, *again, again->entries.size() - 1);
    FUZZ_CHECK(added_data && fuzz::same_bytes(*added_data, content));
    FUZZ_CHECK(again->cd_offset ==
               layout->cd_offset + zip::kLocalFileHeaderLen + name.size() + content.size());

    // Old entries keep their records, offsets and data; the last one's span now
    // ends at the new member, where the old central directory began.
    for (std::size_t i = 0; i < layout->entries.size(); ++i) {
        const zip::CdEntry& before = layout->entries[i];
        const zip::CdEntry& after = again->entries[i];
        FUZZ_CHECK(before.name == after.name);
        FUZZ_CHECK(before.local_header_offset == after.local_header_offset);
        fuzz::check_same_record_but_offset(input, before, rebuilt, after);
        const auto range_before = zip::data_range(input, *layout, i);
        const auto range_after = zip::data_range(rebuilt, *again, i);
        FUZZ_CHECK(range_before.has_value() == range_after.has_value());
        if (range_before) {
            FUZZ_CHECK(range_before->start == range_after->start &&
                       range_before->end == range_after->end);
        } else {
            FUZZ_CHECK(range_before.error() == range_after.error());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const auto layout = zip::parse_layout(input);
    std::string existing = "existing";
    if (layout && !layout->entries.empty()) existing = layout->entries.front().name;
    check_insert(input, layout, std::string(binding::MANIFEST_PATH), "a manifest store");
    check_insert(input, layout, "", "");
    check_insert(input, layout, existing, std::string(300, '\xA5'));
    return 0;
}
