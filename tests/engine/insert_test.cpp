#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "reference_rebuilds.h"
#include "reserved_memory.h"
#include "zip/layout.h"
#include "zip/writer.h"

namespace vantrel::zip {
namespace {

using testing::append;
using testing::append_end_record;
using testing::append_u16;
using testing::append_u32;
using testing::ArchiveOptions;
using testing::build_archive;
using testing::TestArchive;
using testing::TestMember;
using Bytes = std::vector<std::uint8_t>;

ByteView view_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes slice(const Bytes& bytes, std::uint64_t from, std::uint64_t to) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The records of a new stored member, field by field, as readers expect them.
// Both headers hold this run of fields.
void append_shared_fields(Bytes& out, const std::string& name, const std::string& content,
                          std::uint32_t crc) {
    append_u16(out, 20);              // version needed to extract
    append_u16(out, 0);               // general purpose bit flag
    append_u16(out, 0);               // compression method: stored
    append_u16(out, 0);               // last mod file time
    append_u16(out, 0);               // last mod file date
    append_u32(out, crc);             // CRC-32
    append_u32(out, content.size());  // compressed size
    append_u32(out, content.size());  // uncompressed size
    append_u16(out, name.size());     // file name length
    append_u16(out, 0);               // extra field length
}

void append_local_header(Bytes& out, const std::string& name, const std::string& content,
                         std::uint32_t crc) {
    append_u32(out, 0x04034b50);  // signature
    append_shared_fields(out, name, content, crc);
    append(out, name);
}

void append_central_record(Bytes& out, const std::string& name, const std::string& content,
                           std::uint32_t crc, std::uint32_t local_header_offset) {
    append_u32(out, 0x02014b50);           // signature
    append_u16(out, 20);                   // version made by
    append_shared_fields(out, name, content, crc);
    append_u16(out, 0);                    // file comment length
    append_u16(out, 0);                    // disk number start
    append_u16(out, 0);                    // internal file attributes
    append_u32(out, 0);                    // external file attributes
    append_u32(out, local_header_offset);  // relative offset of local header
    append(out, name);
}

// What inserting (name, content) into input must give when the input's central
// directory records end at records_end.
Bytes expected_insertion(const TestArchive& input, std::size_t entries, std::uint64_t records_end,
                         const std::string& name, const std::string& content, std::uint32_t crc) {
    Bytes out = slice(input.bytes, 0, input.cd_offset);
    append_local_header(out, name, content, crc);
    append(out, content);
    const std::uint64_t new_cd_offset = out.size();
    append(out, std::string(input.bytes.begin() + static_cast<std::ptrdiff_t>(input.cd_offset),
                            input.bytes.begin() + static_cast<std::ptrdiff_t>(records_end)));
    append_central_record(out, name, content, crc, static_cast<std::uint32_t>(input.cd_offset));
    append_end_record(out, entries + 1, out.size() - new_cd_offset, new_cd_offset, "");
    return out;
}

Bytes inserted(ByteView archive, const std::string& name, const std::string& content) {
    const auto out = insert_zip_entry(archive, name, view_of(content));
    if (!out) {
        ADD_FAILURE() << "insert_zip_entry failed: " << message(out.error());
        return {};
    }
    const ByteView bytes = out->view();
    return {bytes.begin(), bytes.end()};
}

constexpr std::uint32_t kCrcOfHello = 0x3610A686;

TEST(InsertTest, IntoLoneEndRecord) {
    const TestArchive input = build_archive({});
    Bytes expected;
    append_local_header(expected, "a.txt", "hello", kCrcOfHello);
    append(expected, "hello");
    append_central_record(expected, "a.txt", "hello", kCrcOfHello, 0);
    append_end_record(expected, 1, 46 + 5, 30 + 5 + 5, "");

    EXPECT_EQ(inserted(input.view(), "a.txt", "hello"), expected);
}

TEST(InsertTest, EmptyNameAndEmptyContent) {
    const TestArchive input = build_archive({});
    Bytes expected;
    append_local_header(expected, "", "", 0);
    append_central_record(expected, "", "", 0, 0);
    append_end_record(expected, 1, 46, 30, "");

    EXPECT_EQ(inserted(input.view(), "", ""), expected);
}

// Every byte before the central directory stays where it is, the old records
// follow the new member unchanged and in their order, and the archive comment
// goes.
TEST(InsertTest, KeepsBytesBeforeAndRecordsOfTheCentralDirectory) {
    struct Case {
        const char* what;
        std::vector<TestMember> members;
        ArchiveOptions options;
    };
    const std::vector<Case> cases = {
        {"prefix", {{.name = "a", .data = "1"}, {.name = "b", .data = "22"}}, {.prefix = "JUNK"}},
        {"bytes between members",
         {{.name = "a", .data = "1", .trailer = "gap"},
          {.name = "b", .data = "22", .trailer = "!"}},
         {}},
        {"unsorted central directory",
         {{.name = "a", .data = "1"}, {.name = "b", .data = "2"}, {.name = "c", .data = "3"}},
         {.central_order = {2, 0, 1}}},
        {"extras and comments",
         {{.name = "a", .data = "1", .local_extra = "LX", .central_extra = "CX", .comment = "hi"}},
         {.comment = "archive comment"}},
        {"name already present", {{.name = "new", .data = "old"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestArchive input = build_archive(c.members, c.options);
        EXPECT_EQ(inserted(input.view(), "new", "hello"),
                  expected_insertion(input, c.members.size(), input.eocd_offset, "new", "hello",
                                     kCrcOfHello));
    }
}

// Bytes between the last record and the end record are not copied, so that the
// records from the new central directory offset on are exactly the N records.
TEST(InsertTest, CopiesOnlyTheRecordsRead) {
    const std::vector<TestMember> members = {{.name = "a", .data = "1"},
                                             {.name = "b", .data = "2"}};
    const TestArchive plain = build_archive(members);
    const TestArchive with_stray_bytes = build_archive(members, {.cd_trailer = "stray bytes"});
    const Bytes out = inserted(with_stray_bytes.view(), "new", "hello");
    EXPECT_EQ(out, inserted(plain.view(), "new", "hello"));
    EXPECT_EQ(out, expected_insertion(with_stray_bytes, 2, plain.eocd_offset, "new", "hello",
                                      kCrcOfHello));

    // A stated count below the records present: the unread record is not copied.
    const TestArchive one_stated = build_archive(members, {.entries = 1});
    EXPECT_EQ(inserted(one_stated.view(), "new", "hello"),
              expected_insertion(one_stated, 1, one_stated.cd_record_offsets[1], "new", "hello",
                                 kCrcOfHello));
}

TEST(InsertTest, NameLengthLimit) {
    const TestArchive input = build_archive({});
    const std::string longest(0xFFFF, 'n');
    const Bytes out = inserted(input.view(), longest, "");
    ASSERT_EQ(out.size(), 30 + 46 + 22 + 2 * 0xFFFFU);
    const auto layout = parse_layout(out);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->entries.size(), 1U);
    EXPECT_EQ(layout->entries[0].name, longest);

    const auto too_long = insert_zip_entry(input.view(), std::string(0x10000, 'n'), {});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), Error::Malformed);
}

// Address space for content that is never read: any read would fault.
using UnreadableContent = testing::ReservedMemory;

TEST(InsertTest, ContentLengthLimit) {
    const UnreadableContent content(std::size_t{0x100000000});
    ASSERT_TRUE(content.ok());
    const auto out = insert_zip_entry(build_archive({}).view(), "big", content.view());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), Error::Malformed);
}

// The archive is parsed before the name and the content are looked at.
TEST(InsertTest, ParseErrorComesFirst) {
    TestArchive bad_utf8 = build_archive({{.name = "\xFF", .data = "1"}});
    TestArchive misplaced_cd = build_archive({{.name = "a", .data = "1"}});
    testing::put_u32(misplaced_cd.bytes, misplaced_cd.eocd_offset + 16,
                     static_cast<std::uint32_t>(misplaced_cd.cd_offset - 1));
    const struct {
        const char* what;
        Bytes archive;
        Error expected;
    } cases[] = {
        {"empty input", {}, Error::EocdNotFound},
        {"no central file header at the stated offset", misplaced_cd.bytes, Error::Malformed},
        {"entry name not UTF-8", bad_utf8.bytes, Error::InvalidEntryName},
    };
    const UnreadableContent huge(std::size_t{0x100000000});
    ASSERT_TRUE(huge.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto long_name = insert_zip_entry(c.archive, std::string(0x10000, 'n'), {});
        ASSERT_FALSE(long_name);
        EXPECT_EQ(long_name.error(), c.expected);
        const auto huge_content = insert_zip_entry(c.archive, "big", huge.view());
        ASSERT_FALSE(huge_content);
        EXPECT_EQ(huge_content.error(), c.expected);
    }
}

// A count of 0xFFFF fits its field, but readers take it for the ZIP64 marker.
TEST(InsertTest, RefusesToWriteTheEntryCountMarker) {
    const std::vector<TestMember> most(0xFFFD);
    const auto below = insert_zip_entry(build_archive(most).view(), "new", {});
    ASSERT_TRUE(below);
    const auto layout = parse_layout(below->view());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->entries.size(), 0xFFFEU);

    const std::vector<TestMember> one_more(0xFFFE);
    const auto at_marker = insert_zip_entry(build_archive(one_more).view(), "new", {});
    ASSERT_FALSE(at_marker);
    EXPECT_EQ(at_marker.error(), Error::Zip64Unsupported);
}

TEST(InsertTest, WritableValuesStopBelowTheMarkers) {
    EXPECT_TRUE(fits_u16(0xFFFF));
    EXPECT_FALSE(fits_u16(0x10000));
    EXPECT_TRUE(writable_u16(0xFFFE));
    EXPECT_FALSE(writable_u16(0xFFFF));
    EXPECT_TRUE(fits_u32(0xFFFFFFFF));
    EXPECT_FALSE(fits_u32(0x100000000));
    EXPECT_TRUE(writable_u32(0xFFFFFFFE));
    EXPECT_FALSE(writable_u32(0xFFFFFFFF));
}

}  // namespace
}  // namespace vantrel::zip
