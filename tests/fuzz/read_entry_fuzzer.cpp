// read_zip_entry_content for every name an archive holds, the manifest path and
// a name it lacks: what it returns is a view inside the input, exactly the first
// such entry's data range; an Error is the parse's or that range's.
#include "binding/manifest.h"
#include "fuzz_check.h"

namespace {

using namespace vantrel;

void check_read(ByteView input, const Result<zip::ZipLayout>& layout, const std::string& name) {
    const auto content = zip::read_zip_entry_content(input, name);
    if (!layout) {
        FUZZ_CHECK(!content && content.error() == layout.error());
        return;
    }
    const auto& entries = layout->entries;
    const auto match = std::find_if(entries.begin(), entries.end(),
                                    [&](const zip::CdEntry& entry) { return entry.name == name; });
    if (match == entries.end()) {
        FUZZ_CHECK(content && !content->has_value());
        return;
    }
    const auto range =
        zip::data_range(input, *layout, static_cast<std::size_t>(match - entries.begin()));
    if (!range) {
        FUZZ_CHECK(!content && content.error() == range.error());
        return;
    }
    FUZZ_CHECK(content && content->has_value());
    const ByteView view = **content;
    FUZZ_CHECK(fuzz::inside(input, view));
    FUZZ_CHECK(view.data() == input.data() + range->start);
    FUZZ_CHECK(view.size() == range->end - range->start);
    FUZZ_CHECK(range->start >= match->local_header_offset + zip::kLocalFileHeaderLen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const auto layout = zip::parse_layout(input);
    std::vector<std::string> names{std::string(binding::MANIFEST_PATH), "no such member"};
    if (layout) {
        fuzz::check_layout(input, *layout);
        for (std::string& name : fuzz::distinct_names(*layout)) names.push_back(std::move(name));
    }
    for (const std::string& name : names) check_read(input, layout, name);

    // verify reports what read_manifest found, and never more.
    const auto manifest = binding::read_manifest(input);
    const binding::StructuralReport report = binding::verify(input);
    FUZZ_CHECK(report.is_valid_zip == manifest.has_value());
    FUZZ_CHECK(report.has_manifest == (manifest && manifest->has_value()));
    FUZZ_CHECK(report.manifest_len == (report.has_manifest ? (*manifest)->size() : 0));
    return 0;
}
