// Hashed ranges at engine level: how a data descriptor's length is read, which
// documents are refused and at which offset, and the central directory's cut
// fields, with names and layouts that the module's fixed manifest path does not
// reach.
#include "zip/hashed_ranges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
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

std::string le64(std::uint64_t value) {
    std::vector<std::uint8_t> out;
    testing::append_u64(out, value);
    return std::string(out.begin(), out.end());
}

// A descriptor repeating crc and both sizes, with or without its signature.
std::string descriptor(bool signed_form, std::uint32_t crc, std::uint32_t size) {
    return (signed_form ? le32(kDataDescriptorSignature) : "") + le32(crc) + le32(size) +
           le32(size);
}

// The same with 8-byte sizes, as ZIP64 writers put it.
std::string zip64_descriptor(bool signed_form, std::uint32_t crc, std::uint64_t size) {
    return (signed_form ? le32(kDataDescriptorSignature) : "") + le32(crc) + le64(size) +
           le64(size);
}

Refusal refused_at(Found found, std::uint64_t offset) {
    return Refusal{.found = found, .offset = offset};
}

// The refusal that a failed call carries; fails the test for an Error.
template <class T>
std::optional<Refusal> refusal_of(const Result<T, HashingFailure>& result) {
    if (result.has_value()) return std::nullopt;
    const HashingFailure failure = result.error();
    if (const Refusal* refusal = std::get_if<Refusal>(&failure)) return *refusal;
    ADD_FAILURE() << "an Error, not a refusal";
    return std::nullopt;
}

// Sets both headers' sizes of member index, so that they agree.
void set_sizes(TestArchive& archive, std::size_t index, std::uint32_t size) {
    for (const std::uint64_t field :
         {archive.local_offsets[index] + 18, archive.local_offsets[index] + 22,
          archive.cd_record_offsets[index] + 20, archive.cd_record_offsets[index] + 24}) {
        testing::put_u32(archive.bytes, field, size);
    }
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

struct DescriptorCase {
    const char* what;
    std::string data;                 // of "a"
    std::string trailer;              // bytes after the data of "a"
    std::uint32_t crc;                // the central record's CRC-32
    std::optional<std::uint64_t> read;  // the descriptor's length, or nullopt: refused
    Found refusal = Found::DescriptorDiffers;
};

TEST(HashedRanges, DescriptorLengthIsRead) {
    const std::string five = "hello";
    const DescriptorCase cases[] = {
        {"signed", five, descriptor(true, kCrc, 5), kCrc, 16},
        {"unsigned", five, descriptor(false, kCrc, 5), kCrc, 12},
        {"signed, ZIP64 sizes", five, zip64_descriptor(true, kCrc, 5), kCrc, 24},
        {"unsigned, ZIP64 sizes", five, zip64_descriptor(false, kCrc, 5), kCrc, 20},
        // The CRC-32 itself looks like a signature; only the unsigned reading
        // repeats the central record's fields.
        {"unsigned, CRC-32 equal to the signature", five,
         descriptor(false, kDataDescriptorSignature, 5), kDataDescriptorSignature, 12},
        {"signed, CRC-32 equal to the signature", five,
         descriptor(true, kDataDescriptorSignature, 5), kDataDescriptorSignature, 16},
        // An empty member's sizes read alike in 4 and 8 bytes: a 24-byte
        // descriptor also reads as a 16-byte one.
        {"empty member, signed, ZIP64 sizes", "", zip64_descriptor(true, kCrc, 0), kCrc,
         std::nullopt, Found::DescriptorLengthUncertain},
        {"empty member, signed", "", descriptor(true, kCrc, 0), kCrc, 16},
        {"no descriptor", five, "", kCrc, std::nullopt},
        {"other CRC-32", five, descriptor(true, kCrc + 1, 5), kCrc, std::nullopt},
        {"other size", five, descriptor(true, kCrc, 6), kCrc, std::nullopt},
        {"one byte late", five, std::string(1, '\0') + descriptor(true, kCrc, 5), kCrc,
         std::nullopt},
        {"signature cut short", five, descriptor(true, kCrc, 5).substr(1), kCrc, std::nullopt},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestMember a = member("a", c.data);
        a.trailer = c.trailer;
        TestArchive archive = build_archive({a, member("b", "xy")});
        defer_to_descriptor(archive, 0, c.crc);
        const auto ranges = hashed_ranges(archive.view(), "none");
        if (!c.read) {
            EXPECT_EQ(refusal_of(ranges), refused_at(c.refusal, 0));
            continue;
        }
        ASSERT_TRUE(ranges.has_value());
        ASSERT_EQ(ranges->members.size(), 2u);
        EXPECT_EQ(ranges->members[0].range.start, archive.local_offsets[0]);
        EXPECT_EQ(ranges->members[0].range.end, archive.data_starts[0] + c.data.size() + *c.read);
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
    EXPECT_EQ(refusal_of(ranges), refused_at(Found::OverlapsNextMember, 44));
}

TEST(HashedRanges, OverlappingMembersAreRefused) {
    TestMember shared = member("b", "2");
    shared.local_header_offset = 0;
    EXPECT_EQ(refusal_of(hashed_ranges(build_archive({member("a", "1"), shared}).view(), "none")),
              refused_at(Found::OverlapsNextMember, 0));

    // Both headers of "a" state 2 bytes: one byte into the next local header,
    // or, for the last member, into the central directory.
    TestArchive into_next = build_archive({member("a", "1"), member("b", "2")});
    set_sizes(into_next, 0, 2);
    EXPECT_EQ(refusal_of(hashed_ranges(into_next.view(), "none")),
              refused_at(Found::OverlapsNextMember, into_next.local_offsets[1]));
    TestArchive into_directory = build_archive({member("a", "1")});
    set_sizes(into_directory, 0, 2);
    EXPECT_EQ(refusal_of(hashed_ranges(into_directory.view(), "none")),
              refused_at(Found::OverlapsCentralDirectory, into_directory.cd_offset));
}

// Bytes that no range covers are refused at the first of them, named by what
// they begin with.
TEST(HashedRanges, UncoveredBytesAreRefusedWhereTheyBegin) {
    struct Case {
        const char* what;
        std::string prefix;
        std::string gap;  // after the data of "a"
        Found found;
    };
    std::vector<std::uint8_t> hidden_header;
    testing::append_u32(hidden_header, kLocalFileHeaderSignature);
    hidden_header.resize(30, 0);
    const std::string hidden(hidden_header.begin(), hidden_header.end());
    const Case cases[] = {
        {"a prefix", "#!/bin/sh\n", "", Found::UnhashedBytes},
        {"a local header in front", hidden, "", Found::UnhashedLocalHeader},
        {"a gap", "", "junk", Found::UnhashedBytes},
        {"a local header in a gap", "", hidden, Found::UnhashedLocalHeader},
        {"a descriptor that no flag announces", "", descriptor(true, 0, 1),
         Found::UnhashedDataDescriptor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveOptions options;
        options.prefix = c.prefix;
        TestMember a = member("a", "1");
        a.trailer = c.gap;
        const TestArchive archive = build_archive({a, member("b", "2")}, options);
        const std::uint64_t first = c.prefix.empty() ? archive.data_starts[0] + 1 : 0;
        EXPECT_EQ(refusal_of(hashed_ranges(archive.view(), "none")), refused_at(c.found, first));
    }
    ArchiveOptions prefix_only;
    prefix_only.prefix = "stub";
    EXPECT_EQ(refusal_of(hashed_ranges(build_archive({}, prefix_only).view(), "none")),
              refused_at(Found::UnhashedBytes, 0));
}

// A local header that says otherwise than its central record: readers that
// walk local headers and readers that take the central directory see other
// members.
TEST(HashedRanges, HeadersMustAgree) {
    struct Case {
        const char* what;
        std::uint64_t local_field;  // offset in the local header
        std::uint32_t value;
        int width;
        Found found;
    };
    const Case cases[] = {
        {"flags", 6, 0x0800, 2, Found::FlagsDiffer},
        {"method", 8, 8, 2, Found::MethodDiffers},
        {"CRC-32", 14, 1, 4, Found::Crc32Differs},
        {"compressed size", 18, 1, 4, Found::CompressedSizeDiffers},
        {"uncompressed size", 22, 9, 4, Found::UncompressedSizeDiffers},
        {"name length", 26, 2, 2, Found::NameDiffers},
        {"name", 30, 'c', 1, Found::NameDiffers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestArchive archive = build_archive({member("a", "hello"), member("b", "xy")});
        const std::uint64_t at = archive.local_offsets[1] + c.local_field;
        if (c.width == 1) {
            archive.bytes[at] = static_cast<std::uint8_t>(c.value);
        } else if (c.width == 2) {
            testing::put_u16(archive.bytes, at, static_cast<std::uint16_t>(c.value));
        } else {
            testing::put_u32(archive.bytes, at, c.value);
        }
        EXPECT_EQ(refusal_of(hashed_ranges(archive.view(), "none")),
                  refused_at(c.found, archive.local_offsets[1]));
    }

    // A deferring local header may state 0 or the central record's values; other
    // values disagree.
    TestMember a = member("a", "hello");
    a.trailer = descriptor(true, kCrc, 5);
    TestArchive deferring = build_archive({a});
    defer_to_descriptor(deferring, 0, kCrc);
    testing::put_u32(deferring.bytes, 14, kCrc);
    testing::put_u32(deferring.bytes, 18, 5);
    ASSERT_TRUE(hashed_ranges(deferring.view(), "none").has_value());
    testing::put_u32(deferring.bytes, 18, 0xFFFFFFFF);  // held in a ZIP64 extra field
    ASSERT_TRUE(hashed_ranges(deferring.view(), "none").has_value());
    testing::put_u32(deferring.bytes, 14, 0xFFFFFFFF);  // a CRC-32 has no such marker
    EXPECT_EQ(refusal_of(hashed_ranges(deferring.view(), "none")),
              refused_at(Found::Crc32Differs, 0));
    testing::put_u32(deferring.bytes, 14, kCrc);
    testing::put_u32(deferring.bytes, 22, 4);
    EXPECT_EQ(refusal_of(hashed_ranges(deferring.view(), "none")),
              refused_at(Found::UncompressedSizeDiffers, 0));
}

TEST(HashedRanges, ExcludedMemberIsCheckedAndCutFromItsRecord) {
    // Central order: c, x, a; the x record loses its CRC-32 and keeps its
    // comment, which lies in the hashed directory.
    ArchiveOptions options;
    options.central_order = {2, 1, 0};
    options.comment = "comment";
    TestMember excluded = member("x", "one");
    excluded.comment = "record comment";
    const TestArchive archive =
        build_archive({member("a", "A"), excluded, member("c", "C")}, options);
    const auto ranges = hashed_ranges(archive.view(), "x");
    ASSERT_TRUE(ranges.has_value());
    ASSERT_EQ(ranges->members.size(), 2u);
    EXPECT_EQ(ranges->members[0].name, "a");
    EXPECT_EQ(ranges->members[1].name, "c");

    const std::uint64_t cut = archive.cd_record_offsets[1] + kCentralCrc32Field;
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {archive.cd_offset, cut},
        {cut + 4, archive.bytes.size()},  // the last record, then the end record
    };
    ASSERT_EQ(ranges->central_directory.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ranges->central_directory[i].start, expected[i].first) << i;
        EXPECT_EQ(ranges->central_directory[i].end, expected[i].second) << i;
    }

    // An excluded member is never listed, but its headers are checked all the same.
    TestArchive damaged = archive;
    testing::put_u32(damaged.bytes, damaged.local_offsets[1] + 18, 100);
    EXPECT_EQ(refusal_of(hashed_ranges(damaged.view(), "x")),
              refused_at(Found::CompressedSizeDiffers, damaged.local_offsets[1]));

    // A second member of the name is refused where it begins: readers differ
    // on which one they take, and neither is hashed.
    const TestArchive twice =
        build_archive({member("a", "A"), member("x", "one"), member("x", "two")});
    EXPECT_EQ(refusal_of(hashed_ranges(twice.view(), "x")),
              refused_at(Found::ManifestRepeated, twice.local_offsets[2]));
    ASSERT_TRUE(hashed_ranges(twice.view(), "none").has_value());
}

// The excluded member only in the form that the engine appends a stored member
// in; each other form refused at its local header, though every byte lies in
// one range and its headers agree. A descriptor after it is refused by its flag
// before its bytes are looked at.
TEST(HashedRanges, ExcludedMemberInAnotherFormIsRefused) {
    struct Case {
        const char* what;
        std::function<void(TestMember&)> make;
        std::function<void(TestArchive&)> change;
        Found found;
    };
    const auto none = [](TestMember&) {};
    const auto unchanged = [](TestArchive&) {};
    const auto set_u16 = [](std::uint64_t local_field, std::uint64_t central_field,
                            std::uint16_t value) {
        return [=](TestArchive& archive) {
            testing::put_u16(archive.bytes, archive.local_offsets[1] + local_field, value);
            testing::put_u16(archive.bytes, archive.cd_record_offsets[1] + central_field, value);
        };
    };
    const Case cases[] = {
        {"deflated", none, set_u16(8, 10, 8), Found::ManifestCompressed},
        {"encrypted", none, set_u16(6, 8, kEncryptedFlag), Found::ManifestFlags},
        {"a UTF-8 name flag", none, set_u16(6, 8, 0x0800), Found::ManifestFlags},
        {"deferred to a descriptor that follows",
         [](TestMember& m) { m.trailer = descriptor(true, kCrc, 3); },
         [](TestArchive& archive) { defer_to_descriptor(archive, 1, kCrc); }, Found::ManifestFlags},
        {"an extra field in its local header",
         [](TestMember& m) { m.local_extra = "up" + std::string("\x05\x00\x01", 3) + "abcd"; },
         unchanged, Found::ManifestLocalExtraField},
        {"an extra field in its central record",
         [](TestMember& m) { m.central_extra = std::string("\x55\x54\x01\x00\x00", 5); }, unchanged,
         Found::ManifestCentralExtraField},
        {"an uncompressed size of its own", none,
         [](TestArchive& archive) {
             testing::put_u32(archive.bytes, archive.local_offsets[1] + 22, 4);
             testing::put_u32(archive.bytes, archive.cd_record_offsets[1] + 24, 4);
         },
         Found::ManifestSizesDiffer},
    };
    for (const Case& c : cases) {
        TestMember excluded = member("x", "one");
        c.make(excluded);
        TestArchive archive = build_archive({member("a", "A"), excluded, member("c", "C")});
        c.change(archive);
        EXPECT_EQ(refusal_of(hashed_ranges(archive.view(), "x")),
                  refused_at(c.found, archive.local_offsets[1]))
            << c.what;
        // Under another name the same member is accepted: only the excluded
        // member is held to that form.
        EXPECT_TRUE(hashed_ranges(archive.view(), "none").has_value()) << c.what;
    }
}

// Between the records and the end record: stray bytes, records that the end
// record does not count, ZIP64 end records. Each is refused where it begins.
TEST(HashedRanges, BytesBeforeTheEndRecordAreRefused) {
    const TestArchive plain = build_archive({member("a", "A"), member("b", "B")});
    const std::uint64_t records_size = plain.eocd_offset - plain.cd_offset;
    struct Case {
        const char* what;
        ArchiveOptions options;
        std::uint64_t offset;
        Found found;
    };
    ArchiveOptions stray;
    stray.cd_trailer = "between";
    ArchiveOptions undercounting;  // a third record, for "a" again, uncounted
    undercounting.central_order = {0, 1, 0};
    undercounting.entries = 2;
    ArchiveOptions hiding;  // the record of "b" uncounted: its member is the first byte in no range
    hiding.entries = 1;
    ArchiveOptions zip64;
    zip64.cd_trailer =
        testing::zip64_end_records(plain.eocd_offset, 2, records_size, plain.cd_offset);
    const Case cases[] = {
        {"stray bytes", stray, plain.eocd_offset, Found::UnhashedBytes},
        {"a record that the end record does not count", undercounting, plain.eocd_offset,
         Found::UnhashedCentralHeader},
        {"a member whose record the end record does not count", hiding, plain.local_offsets[1],
         Found::UnhashedLocalHeader},
        {"a ZIP64 end record and locator that agree", zip64, plain.eocd_offset,
         Found::UnhashedZip64EndRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestArchive archive = build_archive({member("a", "A"), member("b", "B")}, c.options);
        EXPECT_EQ(refusal_of(hashed_ranges(archive.view(), "none")), refused_at(c.found, c.offset));
    }
}

// The end record must describe the records: a reader that places the directory
// by its size, or passes over an end record of several disks, reads another.
TEST(HashedRanges, EndRecordMustDescribeTheRecords) {
    struct Case {
        const char* what;
        std::uint64_t field;  // in the end record
        std::uint16_t value;
    };
    const Case cases[] = {
        {"number of this disk", 4, 1},
        {"disk of the central directory", 6, 1},
        {"entries on this disk", 8, 3},
        {"size of the central directory", 12, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestArchive archive = build_archive({member("a", "A"), member("b", "B")});
        testing::put_u16(archive.bytes, archive.eocd_offset + c.field, c.value);
        EXPECT_EQ(refusal_of(hashed_ranges(archive.view(), "none")),
                  refused_at(Found::EndRecordDisagrees, archive.eocd_offset));
    }
}

// A ZIP64 locator in the last 20 bytes of the last record (its comment) is
// read by readers that follow locators; those bytes are hashed, but they are
// read two ways.
TEST(HashedRanges, Zip64LocatorInsideTheRecordsIsRefused) {
    const std::string locator = testing::zip64_end_records(0, 1, 0, 0).substr(56);
    TestMember a = member("a", "A");
    a.comment = locator;
    const TestArchive archive = build_archive({a});
    EXPECT_EQ(refusal_of(hashed_ranges(archive.view(), "none")),
              refused_at(Found::Zip64LocatorInRecords, archive.eocd_offset - 20));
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
    EXPECT_EQ(refusal_of(ranges), refused_at(Found::DescriptorLengthUncertain, 0));
}

}  // namespace
}  // namespace vantrel::zip
