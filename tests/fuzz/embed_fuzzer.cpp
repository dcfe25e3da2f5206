// The embed path, then a replacement, then removal: every output parses again,
// carries exactly one manifest member that reads back as the store (none after
// removal), and keeps every other member's name, order and readable data.
#include "binding/manifest.h"
#include "fuzz_check.h"
#include "reference_rebuilds.h"

namespace {

using namespace vantrel;
using binding::MANIFEST_PATH;

struct Other {
    std::string name;
    std::optional<std::vector<std::uint8_t>> data;  // absent when it cannot be read
};

// The members other than the manifest, in layout order, with their data.
std::vector<Other> others(ByteView archive, const zip::ZipLayout& layout) {
    std::vector<Other> members;
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        if (layout.entries[i].name == MANIFEST_PATH) continue;
        const auto data = fuzz::stored_data(archive, layout, i);
        members.push_back(
            {std::string(layout.entries[i].name),
             data ? std::optional(std::vector<std::uint8_t>(data->begin(), data->end()))
                  : std::nullopt});
    }
    return members;
}

// Names and order always survive; data that could be read reads the same.
void check_others_kept(const std::vector<Other>& before, const std::vector<Other>& after) {
    FUZZ_CHECK(before.size() == after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        FUZZ_CHECK(before[i].name == after[i].name);
        if (before[i].data) FUZZ_CHECK(after[i].data == before[i].data);
    }
}

// A plan's document, written into a buffer of its own.
std::optional<zip::Written> written(const Result<binding::PlannedDocument>& plan) {
    if (!plan) return std::nullopt;
    return zip::written(*plan);
}

// Parses a rebuilt document and returns its layout.
zip::ZipLayout reparse(ByteView document) {
    auto layout = zip::parse_layout(document);
    FUZZ_CHECK(layout.has_value());
    fuzz::check_layout(document, *layout);
    fuzz::check_written_end_record(document, *layout);
    return std::move(layout).value();
}

std::vector<Other> check_embedded(ByteView document, std::string_view store) {
    const zip::ZipLayout layout = reparse(document);
    FUZZ_CHECK(fuzz::count_named(layout, MANIFEST_PATH) == 1);
    FUZZ_CHECK(layout.entries.back().name == MANIFEST_PATH);
    const auto read = binding::read_manifest(document);
    FUZZ_CHECK(read && read->has_value() && fuzz::same_bytes(**read, fuzz::bytes_of(store)));
    const binding::StructuralReport report = binding::verify(document);
    FUZZ_CHECK(report.is_valid_zip && report.has_manifest && report.manifest_len == store.size());
    return others(document, layout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    const auto layout = zip::parse_layout(input);
    constexpr std::string_view kFirst = "first store";
    const auto embed_plan = binding::plan_embed_manifest(input, fuzz::bytes_of(kFirst));
    if (!layout) {
        fuzz::check_parse_error_passes_through(embed_plan, layout);
        fuzz::check_parse_error_passes_through(binding::plan_remove_manifest(input), layout);
        return 0;
    }
    if (fuzz::has_uncounted_records(input, *layout)) {
        FUZZ_CHECK(!embed_plan && embed_plan.error() == Error::Malformed);
        const auto remove_plan = binding::plan_remove_manifest(input);
        FUZZ_CHECK(!remove_plan && remove_plan.error() == Error::Malformed);
        return 0;
    }
    FUZZ_CHECK(embed_plan.has_value());
    const auto embedded = written(embed_plan);
    const std::vector<Other> before = others(input, *layout);
    check_others_kept(before, check_embedded(embedded->view(), kFirst));

    const auto replaced = written(binding::plan_embed_manifest(embedded->view(), {}));
    FUZZ_CHECK(replaced.has_value());
    check_others_kept(before, check_embedded(replaced->view(), ""));

    const auto removed = written(binding::plan_remove_manifest(replaced->view()));
    FUZZ_CHECK(removed.has_value() && removed->size() <= replaced->size());
    const zip::ZipLayout removed_layout = reparse(removed->view());
    FUZZ_CHECK(fuzz::count_named(removed_layout, MANIFEST_PATH) == 0);
    check_others_kept(before, others(removed->view(), removed_layout));
    FUZZ_CHECK(!binding::read_manifest(removed->view())->has_value());
    return 0;
}
