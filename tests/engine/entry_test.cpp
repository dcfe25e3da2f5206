// Data ranges at engine level: the order of the tests, which layouts from
// parse_layout never produce, and that content is a view, not a copy.
#include "zip/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"
#include "binding/manifest.h"

namespace vantrel::zip {
namespace {

using testing::build_archive;
using testing::TestArchive;
using testing::TestMember;

TestMember member(std::string name, std::string data = "") {
    TestMember m;
    m.name = std::move(name);
    m.data = std::move(data);
    return m;
}

// One member "a" holding "xyz": local header at 0, data [31, 34), cd_offset 34.
TestArchive one_member() { return build_archive({member("a", "xyz")}); }

ZipLayout layout_at(const std::vector<std::uint64_t>& local_offsets, std::uint64_t cd_offset) {
    ZipLayout layout{.entries = {}, .cd_offset = cd_offset, .eocd_offset = cd_offset};
    for (std::uint64_t offset : local_offsets) {
        layout.entries.push_back(CdEntry{.name = "a",
                                         .local_header_offset = offset,
                                         .cd_record_offset = cd_offset,
                                         .cd_record_len = kCentralFileHeaderLen});
    }
    return layout;
}

struct DataRangeCase {
    const char* what;
    std::size_t input_len;  // the input is one_member() cut to this length
    bool break_signature;
    std::vector<std::uint64_t> local_offsets;
    std::uint64_t cd_offset;
    std::optional<Error> expected;  // nullopt: the range [31, 34)
};

TEST(DataRange, TestsRunInOrder) {
    const DataRangeCase cases[] = {
        {"data ends at the next local header", 200, false, {0, 34}, 34, std::nullopt},
        {"data ends at cd_offset", 200, false, {0}, 34, std::nullopt},
        {"data one byte past the next local header",
         200,
         false,
         {0, 33},
         34,
         Error::CentralDirectoryOutOfRange},
        {"data one byte past cd_offset", 200, false, {0}, 33, Error::CentralDirectoryOutOfRange},
        {"local header cut short", 29, false, {0}, 34, Error::Malformed},
        {"local header beyond the input", 200, false, {500}, 600, Error::Malformed},
        // The signature is tested before the span: the next offset lies past cd_offset.
        {"wrong signature and a bad span", 200, true, {0, 40}, 34, Error::Malformed},
        {"next local header past cd_offset",
         200,
         false,
         {0, 40},
         34,
         Error::CentralDirectoryOutOfRange},
        // Two headers at one offset: the first has an empty span.
        {"next local header at the same offset",
         200,
         false,
         {0, 0},
         34,
         Error::CentralDirectoryOutOfRange},
        // Only a hand-made layout lets cd_offset lie past the input's end.
        {"data past the input within the span", 33, false, {0}, 100, Error::Malformed},
    };
    for (const DataRangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestArchive archive = one_member();
        if (c.break_signature) archive.bytes[0] = 'X';
        archive.bytes.resize(std::min(c.input_len, archive.bytes.size()));
        const auto range = data_range(archive.view(), layout_at(c.local_offsets, c.cd_offset), 0);
        if (c.expected) {
            ASSERT_FALSE(range.has_value());
            EXPECT_EQ(range.error(), *c.expected);
        } else {
            ASSERT_TRUE(range.has_value());
            EXPECT_EQ(range->start, 31u);
            EXPECT_EQ(range->end, 34u);
        }
    }
}

TEST(DataRange, LocalHeaderAloneDecides) {
    // The central record states other extra lengths and, through its sizes, 9 bytes.
    TestMember odd = member("m", "payload");
    odd.local_extra = "1234567";
    odd.local_size = 3;
    const TestArchive archive = build_archive({odd});
    const auto layout = parse_layout(archive.view());
    ASSERT_TRUE(layout.has_value());
    const auto range = data_range(archive.view(), *layout, 0);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->start, archive.local_offsets[0] + 30 + 1 + 7);
    EXPECT_EQ(range->end, range->start + 3);
}

TEST(ReadZipEntryContent, ViewPointsIntoTheInput) {
    testing::ArchiveOptions options;
    options.prefix = "PREFIX";
    const TestArchive archive =
        build_archive({member("first", "one"), member("second", "two!")}, options);
    const auto content = read_zip_entry_content(archive.view(), "second");
    ASSERT_TRUE(content.has_value());
    ASSERT_TRUE(content->has_value());
    EXPECT_EQ((*content)->data(), archive.bytes.data() + archive.data_starts[1]);
    EXPECT_EQ((*content)->size(), 4u);
}

TEST(ReadZipEntryContent, EmptyDataIsPresentNotAbsent) {
    const TestArchive archive = build_archive({member("empty")});
    const auto content = read_zip_entry_content(archive.view(), "empty");
    ASSERT_TRUE(content.has_value());
    ASSERT_TRUE(content->has_value());
    EXPECT_TRUE((*content)->empty());

    const auto missing = read_zip_entry_content(archive.view(), "EMPTY");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
}

TEST(MemberRanges, FirstFailureInLocalHeaderOrderDecides) {
    // Central order lists "late" first, but "early" has the lower local offset.
    testing::ArchiveOptions options;
    options.central_order = {1, 0};
    TestArchive archive = build_archive({member("early", "12345"), member("late", "67")}, options);
    archive.bytes[archive.local_offsets[1]] = 'X';  // late: Malformed
    // early: its data now runs one byte into late's local header
    testing::put_u32(archive.bytes, archive.local_offsets[0] + 18, 6);
    const auto ranges = member_ranges(archive.view());
    ASSERT_FALSE(ranges.has_value());
    EXPECT_EQ(ranges.error(), Error::CentralDirectoryOutOfRange);
}

TEST(MemberRanges, EngineListsManifestMembersAndBindingDropsThemAll) {
    const std::string manifest(binding::MANIFEST_PATH);
    const TestArchive archive = build_archive(
        {member(manifest, "store"), member("content.xml", "<doc/>"), member(manifest, "again")});
    const auto ranges = member_ranges(archive.view());
    ASSERT_TRUE(ranges.has_value());
    ASSERT_EQ(ranges->size(), 3u);
    EXPECT_EQ((*ranges)[0].name, manifest);
    EXPECT_EQ((*ranges)[2].name, manifest);

    const auto members = binding::collection_members(archive.view());
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 1u);
    EXPECT_EQ((*members)[0].name, "content.xml");
    EXPECT_EQ((*members)[0].range.start, archive.data_starts[1]);
    EXPECT_EQ((*members)[0].range.end, archive.data_starts[1] + 6);
}

}  // namespace
}  // namespace vantrel::zip
