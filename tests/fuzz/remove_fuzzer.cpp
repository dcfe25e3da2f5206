// remove_zip_entry for every name an archive holds and one it lacks: the output
// is never longer than the input, is the input itself when nothing matches, and
// otherwise parses again without the name, with every other entry's record and
// readable data unchanged.
#include "fuzz_check.h"
#include "reference_rebuilds.h"

namespace {

using namespace vantrel;

void check_remove(ByteView input, const Result<zip::ZipLayout>& layout, const std::string& name) {
    const auto out = zip::remove_zip_entry(input, name);
    if (!layout) return fuzz::check_parse_error_passes_through(out, layout);
    if (fuzz::has_uncounted_records(input, *layout)) {
        FUZZ_CHECK(!out && out.error() == Error::Malformed);
        return;
    }
    FUZZ_CHECK(out.has_value());
    const ByteView rebuilt = out->view();
    FUZZ_CHECK(rebuilt.size() <= input.size());
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < layout->entries.size(); ++i) {
        if (layout->entries[i].name != name) kept.push_back(i);
    }
    if (kept.size() == layout->entries.size()) {
        FUZZ_CHECK(fuzz::same_bytes(rebuilt, input));
        return;
    }

    const auto again = zip::parse_layout(rebuilt);
    FUZZ_CHECK(again.has_value());
    fuzz::check_layout(rebuilt, *again);
    fuzz::check_written_end_record(rebuilt, *again);
    FUZZ_CHECK(again->entries.size() == kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const zip::CdEntry& before = layout->entries[kept[k]];
        const zip::CdEntry& after = again->entries[k];
        FUZZ_CHECK(after.name == before.name);
        fuzz::check_same_record_but_offset(input, before, rebuilt, after);
        // Data that could be read before moves unchanged. (A record that shared
        // its local header with a removed one may become readable: its span is
        // now the shared one.)
        const auto data_before = fuzz::stored_data(input, *layout, kept[k]);
        if (!data_before) continue;
        const auto data_after = fuzz::stored_data(rebuilt, *again, k);
        FUZZ_CHECK(data_after && fuzz::same_bytes(*data_before, *data_after));
        FUZZ_CHECK(data_after->data() - rebuilt.data() -
                       static_cast<std::ptrdiff_t>(after.local_header_offset) ==
                   data_before->data() - input.data() -
                       static_cast<std::ptrdiff_t>(before.local_header_offset));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const auto layout = zip::parse_layout(input);
    std::vector<std::string> names{"no such member"};
    if (layout) {
        auto present = fuzz::distinct_names(*layout);
        if (present.size() > 8) present.resize(8);
        names.insert(names.end(), present.begin(), present.end());
    }
    for (const std::string& name : names) check_remove(input, layout, name);
    return 0;
}
