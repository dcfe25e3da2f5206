/*
 * Checks how an archive's central directory is read into a layout: which entries come out, in what
 * order, at which offsets, and which error is returned when the bytes do not add up. Each test
 * builds its own archive in memory, passes a view of it to the parser and compares the result with
 * the offsets the builder noted while writing. Overrides such as a stated entry count or local
 * header offset make the archive contradict itself on purpose. Results are asserted to hold a
 * value, or an error, before they are opened.
 */
#include "zip/layout.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "archive_builder.h"

namespace vantrel::zip {
namespace {

using testing::ArchiveOptions;
using testing::build_archive;
using testing::TestMember;

// Copies the names in the order of the entries, so that one comparison covers their number,
// spelling and order.
std::vector<std::string> names_of(const ZipLayout& layout) {
    std::vector<std::string> names;
    for (const CdEntry& entry : layout.entries) names.emplace_back(entry.name);
    return names;
}

// The smallest archive is a 22-byte end record and nothing else, so the empty central directory
// and the end record both start at 0.
TEST(ParseLayout, LoneEndRecordIsAnEmptyLayout) {
    const auto archive = build_archive({});
    const auto layout = parse_layout(archive.view());
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->entries.empty());
    EXPECT_EQ(layout->cd_offset, 0u);
    EXPECT_EQ(layout->eocd_offset, 0u);
}

TEST(ParseLayout, RecordsEveryEntryWhereItLies) {
    // The archive comment moves the end record away from the last 22 bytes of the input, so it has
    // to be searched for. The second member carries an extra field and a comment so that its
    // record has every variable part.
    const auto archive = build_archive(
        {{.name = "a", .data = "one"},
         {.name = "dir/b", .data = "two", .central_extra = "xtra", .comment = "note"}},
        {.prefix = "prefix", .comment = "archive comment"});
    const auto layout = parse_layout(archive.view());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->cd_offset, archive.cd_offset);
    EXPECT_EQ(layout->eocd_offset, archive.eocd_offset);
    ASSERT_EQ(layout->entries.size(), 2u);
    const CdEntry& second = layout->entries[1];
    EXPECT_EQ(second.name, "dir/b");
    EXPECT_EQ(second.local_header_offset, archive.local_offsets[1]);
    EXPECT_EQ(second.cd_record_offset, archive.cd_record_offsets[1]);
    // Fixed header of 46 bytes, then "dir/b" (5), "xtra" (4) and "note" (4): 59 bytes in all.
    EXPECT_EQ(second.cd_record_len, 46u + 5 + 4 + 4);
    EXPECT_EQ(layout->entries[0].cd_record_offset, archive.cd_offset);
}

TEST(ParseLayout, OrdersEntriesByLocalHeaderStably) {
    // Central order c, a, b, with b and a's duplicate sharing one local header.
    const auto archive = build_archive(
        {{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "a2", .local_header_offset = 0}},
        {.central_order = {2, 0, 1, 3}});
    const auto layout = parse_layout(archive.view());
    ASSERT_TRUE(layout);
    // Both a and a2 state offset 0, and a's record comes earlier in the central directory, so a
    // stays ahead of a2. The entry c sorts last although its record was written first.
    EXPECT_EQ(names_of(*layout), (std::vector<std::string>{"a", "a2", "b", "c"}));
    // Records keep their own positions whatever the order.
    EXPECT_EQ(layout->entries[3].cd_record_offset, archive.cd_offset);
}

// The names run backwards, so breaking ties by name would give x, y, z and fail here.
TEST(ParseLayout, EqualOffsetsKeepCentralDirectoryOrder) {
    const auto archive = build_archive({{.name = "z", .local_header_offset = 0},
                                        {.name = "y", .local_header_offset = 0},
                                        {.name = "x", .local_header_offset = 0}});
    const auto layout = parse_layout(archive.view());
    ASSERT_TRUE(layout);
    EXPECT_EQ(names_of(*layout), (std::vector<std::string>{"z", "y", "x"}));
}

// Three records are present but the end record states two, so c is left out without an error. The
// opposite case, a count larger than the records present, is malformed.
TEST(ParseLayout, ReadsOnlyTheStatedNumberOfRecords) {
    const auto archive =
        build_archive({{.name = "a"}, {.name = "b"}, {.name = "c"}}, {.entries = 2});
    const auto layout = parse_layout(archive.view());
    ASSERT_TRUE(layout);
    EXPECT_EQ(names_of(*layout), (std::vector<std::string>{"a", "b"}));
}

TEST(ParseLayout, KeepsNamesWithEmbeddedNul) {
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // NUL and hold just "a".
    const std::string name("a\0b", 3);
    const auto archive = build_archive({{.name = name}});
    const auto layout = parse_layout(archive.view());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->entries[0].name, name);
}

TEST(ParseLayout, NeverReadsBeforeTheSearchWindow) {
    // A view into the middle of a buffer: bytes before it must never count.
    std::vector<std::uint8_t> buffer(100, 0);
    const auto archive = build_archive({});
    buffer.insert(buffer.end(), archive.bytes.begin(), archive.bytes.end());
    // Taken after the insert, which may move the buffer's storage. The tail holds exactly the
    // 22-byte end record, so its first 21 bytes are one short of a match.
    const ByteView tail = ByteView(buffer).subspan(100);
    const auto layout = parse_layout(tail.first(21));
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error(), Error::EocdNotFound);
    EXPECT_TRUE(parse_layout(tail));
}

TEST(ParseLayout, ReturnsTheFirstFailingTest) {
    struct Case {
        const char* what;
        std::vector<TestMember> members;
        ArchiveOptions options;
        Error expected;
    };
    // Several rows break two rules at once to pin the order of the tests. A count of 0xFFFF wins
    // over a bad name, and so does a local offset of 0xFFFFFFFF, but a bad name wins over an
    // offset that is merely out of range. With a one-byte name and no data the central directory
    // starts at 30 + 1 = 31, so 31 is the lowest local offset refused.
    const Case cases[] = {
        {"count beyond the records", {{.name = "a"}}, {.entries = 2}, Error::Malformed},
        {"zip64 count", {{.name = "\xff"}}, {.entries = 0xFFFF}, Error::Zip64Unsupported},
        {"cd offset beyond the end record",
         {},
         {.cd_offset = 1},
         Error::CentralDirectoryOutOfRange},
        {"zip64 local offset before a bad name",
         {{.name = "\xc3", .local_header_offset = 0xFFFFFFFF}},
         {},
         Error::Zip64Unsupported},
        {"bad name before an offset at cd_offset",
         {{.name = "\xe0\x80\x80", .local_header_offset = 40}},
         {},
         Error::InvalidEntryName},
        {"offset at cd_offset",
         {{.name = "a", .local_header_offset = 31}},
         {},
         Error::CentralDirectoryOutOfRange},
        {"bad record after good ones",
         {{.name = "a"}, {.name = "b"}, {.name = "\xed\xbf\xbf"}},
         {},
         Error::InvalidEntryName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto archive = build_archive(c.members, c.options);
        const auto layout = parse_layout(archive.view());
        ASSERT_FALSE(layout);
        EXPECT_EQ(layout.error(), c.expected);
    }
}

// The record takes 46 + 1 = 47 bytes and ends right where the end record starts. Patching the
// length field after building makes it claim 48 without adding a byte.
TEST(ParseLayout, RecordRunningPastTheEndRecordIsMalformed) {
    auto archive = build_archive({{.name = "a"}});
    // File comment length reaching one byte into the end record.
    testing::put_u16(archive.bytes, archive.cd_record_offsets[0] + 32, 1);
    const auto layout = parse_layout(archive.view());
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error(), Error::Malformed);
}

TEST(CentralDirectoryRange, RunsFromCdOffsetToTheEndOfTheInput) {
    const auto archive = build_archive({{.name = "a", .data = "xyz"}}, {.comment = "c"});
    const auto range = central_directory_range(archive.view());
    ASSERT_TRUE(range);
    EXPECT_EQ(range->start, archive.cd_offset);
    // The range takes in the end record and the one-byte archive comment, so it ends 22 + 1 bytes
    // after the end record's offset.
    EXPECT_EQ(range->end, archive.bytes.size());
}

}  // namespace
}  // namespace vantrel::zip

namespace vantrel::zip {
namespace {

// Looking around the records: further records counted for as long as their
// signatures follow on, and a ZIP64 locator with the ZIP64 end records at both
// places that readers take one from. parse_layout alone has no findings to
// give (LayoutFindings is made by survey_layout only).
TEST(ParseLayout, AroundTheRecordsRecordsWhatItSees) {
    const testing::TestArchive two =
        build_archive({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}});
    ArchiveOptions uncounted;
    // Writes both members' records twice, four in a row, while the end record states two: the
    // layout keeps to the stated count and the findings report all four.
    uncounted.central_order = {0, 1, 0, 1};
    uncounted.entries = 2;
    const auto four =
        build_archive({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}}, uncounted);
    const auto seen = survey_layout(four.view());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->layout.entries.size(), 2u);
    EXPECT_EQ(seen->seen.records_found, 4u);
    EXPECT_FALSE(seen->seen.zip64_locator_offset);
    static_assert(!std::is_default_constructible_v<LayoutFindings>);

    ArchiveOptions zip64;
    const std::uint64_t cd_size = two.eocd_offset - two.cd_offset;
    // The trailer sits between the last record and the end record. Since both archives have the
    // same members, it starts at the offset where the plain one has its end record. Its count of 3
    // differs from the real 2, which shows below that the value was read from the ZIP64 record.
    zip64.cd_trailer = testing::zip64_end_records(two.eocd_offset, 3, cd_size, two.cd_offset);
    const auto with_zip64 =
        build_archive({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}}, zip64);
    const auto layout = survey_layout(with_zip64.view());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->seen.records_found, 2u);
    ASSERT_TRUE(layout->seen.zip64_locator_offset);
    // A ZIP64 locator is 20 bytes long and stands directly before the end record.
    EXPECT_EQ(*layout->seen.zip64_locator_offset, with_zip64.eocd_offset - 20);
    ASSERT_TRUE(layout->seen.zip64_pointed);
    ASSERT_TRUE(layout->seen.zip64_before_locator);
    // The record the locator points to and the one found just before the locator are the same
    // here, so both lookups must give one offset.
    EXPECT_EQ(layout->seen.zip64_pointed->offset, two.eocd_offset);
    EXPECT_EQ(layout->seen.zip64_pointed->record.total_entries, 3u);
    EXPECT_EQ(layout->seen.zip64_before_locator->offset, two.eocd_offset);
}

}  // namespace
}  // namespace vantrel::zip
