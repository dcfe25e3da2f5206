// Hashed ranges at engine level: how a data descriptor's length is read, which
// extents are refused, and the central directory's cut fields, with names and
// layouts that the module's fixed manifest path does not reach.
#include "zip/hashed_ranges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"
#include "zip/records.h"

namespace vantrel::zip {
namespace {

using testing::ArchiveOptions;
using testing::build_archive;
using testing::TestArchive;
using testing::TestMember;

constexpr std::uint32_t kCrc = 0x1234abcd;

TestMember member(std::string name, std::string data = "") {
    TestMember m;
    m.name = std::move(name);
    m.data = std::move(data);
    return m;
}

std::string le32(std::uint32_t value) {
    std::vector<std::uint8_t> out;
    testing::append_u32(out, value);
    return std::string(out.begin(), out.end());
}

// A descriptor repeating crc and both sizes, with or without its signature.
std::string descriptor(bool signed_form, std::uint32_t crc, std::uint32_t size) {
    return (signed_form ? le32(kDataDescriptorSignature) : "") + le32(crc) + le32(size) + le32(size);
}

// Member index of archive defers to a data descriptor: flag bit 3 in both
// headers, zero sizes in the local header, crc in the central record.
void defer_to_descriptor(TestArchive& archive, std::size_t index, std::uint32_t crc) {
    const std::uint64_t local = archive.local_offsets[index];
    const std::uint64_t central = archive.cd_record_offsets[index];
    testing::put_u16(archive.bytes, local + 6, kDataDescriptorFlag);
    testing::put_u32(archive.bytes, local + 18, 0);
    testing::put_u32(archive.bytes, local + 22, 0);
    testing::put_u16(archive.bytes, central + 8, kDataDescriptorFlag);
    testing::put_u32(archive.bytes, central + kCentralCrc32Field, crc);
}

// "a" holding "hello" followed by trailer, deferring to a descriptor, then "b".
TestArchive deferring_member(const std::string& trailer, std::uint32_t crc = kCrc) {
    TestMember a = member("a", "hello");
    a.trailer = trailer;
    TestArchive archive = build_archive({a, member("b", "xy")});
    defer_to_descriptor(archive, 0, crc);
    return archive;
}

struct DescriptorCase {
    const char* what;
    std::string trailer;                // bytes after the data of "a"
    std::uint32_t crc;                  // the central record's CRC-32
    std::optional<std::uint64_t> read;  // the descriptor's length, or nullopt: refused
};

TEST(HashedRanges, DescriptorLengthIsRead) {
    const DescriptorCase cases[] = {
        {"signed", descriptor(true, kCrc, 5), kCrc, 16},
        {"unsigned", descriptor(false, kCrc, 5), kCrc, 12},
        // The CRC-32 itself looks like a signature; only the unsigned reading
        // repeats the central record's fields.
        {"unsigned, CRC-32 equal to the signature", descriptor(false, kDataDescriptorSignature, 5),
         kDataDescriptorSignature, 12},
        {"signed, CRC-32 equal to the signature", descriptor(true, kDataDescriptorSignature, 5),
         kDataDescriptorSignature, 16},
        {"signed, with bytes left before the next member", descriptor(true, kCrc, 5) + "pad", kCrc, 16},
        {"no descriptor", "", kCrc, std::nullopt},
        {"other CRC-32", descriptor(true, kCrc + 1, 5), kCrc, std::nullopt},
        {"other size", descriptor(true, kCrc, 6), kCrc, std::nullopt},
        {"one byte late", std::string(1, '\0') + descriptor(true, kCrc, 5), kCrc, std::nullopt},
        {"signature cut short", descriptor(true, kCrc, 5).substr(1), kCrc, std::nullopt},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TestArchive archive = deferring_member(c.trailer, c.crc);
        const auto ranges = hashed_ranges(archive.view(), "none");
        if (!c.read) {
            ASSERT_FALSE(ranges.has_value());
            EXPECT_EQ(ranges.error(), Error::MemberExtentUnknown);
            continue;
        }
        ASSERT_TRUE(ranges.has_value());
        ASSERT_EQ(ranges->members.size(), 2u);
        EXPECT_EQ(ranges->members[0].extent.start, archive.local_offsets[0]);
        EXPECT_EQ(ranges->members[0].extent.end, archive.data_starts[0] + 5 + *c.read);
    }
}

TEST(HashedRanges, DescriptorMayNotRunIntoTheNextMember) {
    // "a" at 0: its data [31, 36), its descriptor [36, 52); the central record
    // of "b" places b's local header inside that descriptor.
    TestMember a = member("a", "hello");
    a.trailer = descriptor(true, kCrc, 5);
    TestMember b = member("b", "xy");
    b.local_header_offset = 36 + 8;
    TestArchive archive = build_archive({a, b});
    defer_to_descriptor(archive, 0, kCrc);
    const auto ranges = hashed_ranges(archive.view(), "none");
    ASSERT_FALSE(ranges.has_value());
    EXPECT_EQ(ranges.error(), Error::MemberExtentUnknown);
}

TEST(HashedRanges, OverlappingMembersAreRefused) {
    struct Case {
        const char* what;
        std::vector<TestMember> members;
        std::optional<Error> expected;
    };
    TestMember shared = member("b", "2");
    shared.local_header_offset = 0;
    TestMember long_local_size = member("a", "1");
    long_local_size.local_size = 2;  // one byte into the next local header
    TestMember gap = member("a", "1");
    gap.trailer = "junk";
    const Case cases[] = {
        {"two members at one local header", {member("a", "1"), shared}, Error::MemberExtentUnknown},
        {"data into the next member", {long_local_size, member("b", "2")}, Error::MemberExtentUnknown},
        // Bytes between members belong to no member, and overlap nothing.
        {"bytes between members", {gap, member("b", "2")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestArchive archive = build_archive(c.members);
        const auto ranges = hashed_ranges(archive.view(), "none");
        if (c.expected) {
            ASSERT_FALSE(ranges.has_value());
            EXPECT_EQ(ranges.error(), *c.expected);
        } else {
            ASSERT_TRUE(ranges.has_value());
            EXPECT_EQ(ranges->members[0].extent.end, archive.data_starts[0] + 1);
        }
    }
}

TEST(HashedRanges, ExcludedMembersAreCheckedAndCutFromEveryRecord) {
    // Central order: c, x (second), a, x (first); each x record loses its CRC-32.
    ArchiveOptions options;
    options.central_order = {3, 2, 0, 1};
    options.comment = "comment";
    TestMember first_excluded = member("x", "one");
    first_excluded.comment = "record comment";
    const TestArchive archive =
        build_archive({member("a", "A"), first_excluded, member("x", "two"), member("c", "C")}, options);
    const auto ranges = hashed_ranges(archive.view(), "x");
    ASSERT_TRUE(ranges.has_value());
    ASSERT_EQ(ranges->members.size(), 2u);
    EXPECT_EQ(ranges->members[0].name, "a");
    EXPECT_EQ(ranges->members[1].name, "c");

    const std::uint64_t second_cut = archive.cd_record_offsets[2] + kCentralCrc32Field;
    const std::uint64_t first_cut = archive.cd_record_offsets[1] + kCentralCrc32Field;
    ASSERT_LT(second_cut, first_cut);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {archive.cd_offset, second_cut},
        {second_cut + 4, first_cut},
        {first_cut + 4, archive.bytes.size()},  // the last record, then the end record
    };
    ASSERT_EQ(ranges->central_directory.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ranges->central_directory[i].start, expected[i].first) << i;
        EXPECT_EQ(ranges->central_directory[i].end, expected[i].second) << i;
    }

    // An excluded member is never listed, but its extent is determined all the same.
    TestArchive damaged = archive;
    testing::put_u32(damaged.bytes, damaged.local_offsets[2] + 18, 100);
    const auto refused = hashed_ranges(damaged.view(), "x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::MemberExtentUnknown);
}

TEST(HashedRanges, BytesBeforeTheEndRecordAreNotCentralDirectory) {
    ArchiveOptions options;
    options.cd_trailer = "between";
    const TestArchive archive = build_archive({member("a", "A")}, options);
    const auto ranges = hashed_ranges(archive.view(), "none");
    ASSERT_TRUE(ranges.has_value());
    ASSERT_EQ(ranges->central_directory.size(), 2u);
    EXPECT_EQ(ranges->central_directory[0].start, archive.cd_offset);
    EXPECT_EQ(ranges->central_directory[0].end, archive.eocd_offset - 7);
    EXPECT_EQ(ranges->central_directory[1].start, archive.eocd_offset);
    EXPECT_EQ(ranges->central_directory[1].end, archive.bytes.size());
}

TEST(HashedRanges, NoMembersLeaveTheEndRecordAlone) {
    const TestArchive archive = build_archive({});
    const auto ranges = hashed_ranges(archive.view(), "none");
    ASSERT_TRUE(ranges.has_value());
    EXPECT_TRUE(ranges->members.empty());
    ASSERT_EQ(ranges->central_directory.size(), 1u);
    EXPECT_EQ(ranges->central_directory[0].start, 0u);
    EXPECT_EQ(ranges->central_directory[0].end, 22u);
}

// Both readings of a descriptor can repeat the central record only when its
// CRC-32 and both sizes all equal the signature's value, so this member holds
// 0x08074b50 bytes (about 129 MiB).
TEST(HashedRanges, DescriptorThatReadsBothWaysIsRefused) {
    const std::uint32_t size = kDataDescriptorSignature;
    TestMember big = member("big", std::string(size, '\0'));
    big.trailer = descriptor(true, size, size);
    TestArchive archive = build_archive({big});
    defer_to_descriptor(archive, 0, size);
    const auto ranges = hashed_ranges(archive.view(), "none");
    ASSERT_FALSE(ranges.has_value());
    EXPECT_EQ(ranges.error(), Error::MemberExtentUnknown);
}

}  // namespace
}  // namespace vantrel::zip
