// A member kept as it is, found and given other bytes of the same length: which
// members count as kept as they are, and what the written archive changes. The
// archives here have local headers that agree with their central records, as
// hashed_ranges requires before fill_placeholder looks for the store (a
// disagreement is refused there, and tested with fill_placeholder).
#include "zip/stored_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "crc32/crc32.h"
#include "zip/layout.h"

namespace vantrel::zip {
namespace {

using testing::build_archive;
using testing::TestArchive;
using testing::TestMember;

// "a" holding "alpha", then "b" holding "beta!"; index 1 is the member looked at.
TestArchive two_members() {
    TestMember a;
    a.name = "a";
    a.data = "alpha";
    TestMember b;
    b.name = "b";
    b.data = "beta!";
    return build_archive({a, b});
}

Result<std::optional<StoredData>> stored_data_of(const TestArchive& archive) {
    const auto layout = parse_layout(archive.view());
    EXPECT_TRUE(layout.has_value());
    return stored_data(archive.view(), *layout, 1);
}

TEST(StoredData, FindsTheDataAndBothCrcFields) {
    const TestArchive archive = two_members();
    const auto found = stored_data_of(archive);
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->has_value());
    const StoredData& member = **found;
    EXPECT_EQ(member.data.start, archive.data_starts[1]);
    EXPECT_EQ(member.data.end, archive.data_starts[1] + 5);
    EXPECT_EQ(member.local_crc32_field, archive.local_offsets[1] + 14);
    EXPECT_EQ(member.central_crc32_field, archive.cd_record_offsets[1] + 16);
}

struct KeptOtherwise {
    const char* what;
    std::function<void(TestArchive&)> change;
};

TEST(StoredData, AMemberKeptOtherwiseIsNotReported) {
    const auto both = [](std::uint64_t local, std::uint64_t central, std::uint16_t value) {
        return [=](TestArchive& archive) {
            testing::put_u16(archive.bytes, archive.local_offsets[1] + local, value);
            testing::put_u16(archive.bytes, archive.cd_record_offsets[1] + central, value);
        };
    };
    const KeptOtherwise cases[] = {
        {"deflated", both(8, 10, 8)},
        {"encrypted", both(6, 8, kEncryptedFlag)},
        {"with a data descriptor", both(6, 8, kDataDescriptorFlag)},
        {"an uncompressed size of its own",
         [](TestArchive& archive) {
             testing::put_u32(archive.bytes, archive.local_offsets[1] + 22, 6);
             testing::put_u32(archive.bytes, archive.cd_record_offsets[1] + 24, 6);
         }},
    };
    for (const KeptOtherwise& c : cases) {
        SCOPED_TRACE(c.what);
        TestArchive archive = two_members();
        c.change(archive);
        const auto found = stored_data_of(archive);
        ASSERT_TRUE(found.has_value());
        EXPECT_FALSE(found->has_value());
    }
}

TEST(StoredData, AMissingLocalHeaderIsMalformed) {
    TestArchive archive = two_members();
    testing::put_u32(archive.bytes, archive.local_offsets[1], 0);
    const auto found = stored_data_of(archive);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), Error::Malformed);
}

TEST(StoredData, ReplacingChangesTheDataAndBothCrcFieldsOnly) {
    const TestArchive archive = two_members();
    const StoredData member = **stored_data_of(archive);
    const std::string content = "BETA?";
    const ByteView content_view(reinterpret_cast<const std::uint8_t*>(content.data()),
                                content.size());
    const RebuildPlan plan = replace_stored_data(archive.view(), member, content_view);
    std::vector<std::uint8_t> out(plan.output_size());
    ASSERT_EQ(out.size(), archive.bytes.size());
    plan.write_to(out);

    std::vector<std::uint8_t> expected = archive.bytes;
    std::copy(content.begin(), content.end(),
              expected.begin() + static_cast<std::ptrdiff_t>(member.data.start));
    const std::uint32_t crc = crc32::crc32(content_view);
    testing::put_u32(expected, member.local_crc32_field, crc);
    testing::put_u32(expected, member.central_crc32_field, crc);
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace vantrel::zip
