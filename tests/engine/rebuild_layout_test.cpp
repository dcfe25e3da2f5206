// Removal, and so embedding, writes only the records that the end record
// counts, so it refuses an archive in which a reader can find more: a record
// right after the counted ones, or a ZIP64 end record stating another count or
// directory offset.
#include "zip/acceptance.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "binding/manifest.h"
#include "reference_rebuilds.h"
#include "zip/layout.h"

namespace vantrel::zip {
namespace {

using testing::ArchiveOptions;
using testing::build_archive;
using testing::TestArchive;
using testing::TestMember;
using testing::zip64_end_records;

const std::vector<TestMember> kTwo = {{.name = "a", .data = "1"}, {.name = "gone", .data = "2"}};

// kTwo with a ZIP64 end record right after the records, then gap, then the
// locator; the end record's own fields as options give them.
TestArchive with_zip64_end(std::uint64_t entries, std::optional<std::uint64_t> cd_offset,
                           const std::string& gap = "", ArchiveOptions options = {}) {
    const TestArchive plain = build_archive(kTwo);
    std::string trailer =
        zip64_end_records(plain.eocd_offset, entries, plain.eocd_offset - plain.cd_offset,
                          cd_offset.value_or(plain.cd_offset));
    trailer.insert(trailer.size() - 20, gap);
    options.cd_trailer = trailer;
    return build_archive(kTwo, options);
}

struct Case {
    const char* what;
    TestArchive archive;
    std::optional<Error> refused;
};

std::vector<Case> cases() {
    const TestArchive plain = build_archive(kTwo);
    std::string locator_past_the_end = zip64_end_records(0xFFFFFFFFFFFF, 2, 0, 0).substr(56);
    return {
        {"counted records only", plain, std::nullopt},
        {"stray bytes after the records", build_archive(kTwo, {.cd_trailer = "stray"}),
         std::nullopt},
        {"a record signature after stray bytes", build_archive(kTwo, {.cd_trailer = "xPK\1\2"}),
         std::nullopt},
        {"count below the records", build_archive(kTwo, {.entries = 1}), Error::Malformed},
        {"count 0 below the records", build_archive(kTwo, {.entries = 0}), Error::Malformed},
        {"count wrapped past 0xFFFF",
         build_archive(std::vector<TestMember>(0x10002), {.entries = 2}), Error::Malformed},
        {"agreeing zip64 end record", with_zip64_end(2, std::nullopt), std::nullopt},
        {"agreeing zip64 end record away from its locator", with_zip64_end(2, std::nullopt, "gap"),
         std::nullopt},
        {"zip64 end record counting more", with_zip64_end(3, std::nullopt), Error::Malformed},
        {"zip64 end record counting fewer", with_zip64_end(1, std::nullopt), Error::Malformed},
        {"zip64 end record with another cd offset", with_zip64_end(2, 0), Error::Malformed},
        {"disagreeing zip64 end record away from its locator",
         with_zip64_end(3, std::nullopt, "gap"), Error::Malformed},
        // The classic directory is empty and lies where the ZIP64 end record is.
        {"zip64 end record counting the records of an empty directory",
         with_zip64_end(2, std::nullopt, "", {.entries = 0, .cd_offset = plain.eocd_offset}),
         Error::Malformed},
        {"locator pointing past the input",
         build_archive(kTwo, {.cd_trailer = locator_past_the_end}), std::nullopt},
    };
}

TEST(RebuildLayoutTest, RefusesRecordsTheEndRecordDoesNotCount) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const auto layout = parse_layout(c.archive.view());
        ASSERT_TRUE(layout);
        const auto for_rebuild = layout_for_rebuild(c.archive.view());
        const auto removed = remove_zip_entry(c.archive.view(), "gone");
        const auto embedded = binding::plan_embed_manifest(c.archive.view(), {});
        const auto without_manifest = binding::plan_remove_manifest(c.archive.view());
        if (c.refused) {
            ASSERT_FALSE(for_rebuild);
            EXPECT_EQ(for_rebuild.error(), *c.refused);
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error(), *c.refused);
            ASSERT_FALSE(embedded);
            EXPECT_EQ(embedded.error(), *c.refused);
            // Even with no manifest member to remove.
            ASSERT_FALSE(without_manifest);
            EXPECT_EQ(without_manifest.error(), *c.refused);
        } else {
            ASSERT_TRUE(for_rebuild);
            EXPECT_EQ(for_rebuild->entries.size(), layout->entries.size());
            EXPECT_EQ(for_rebuild->records_end, layout->records_end);
            EXPECT_TRUE(removed);
            EXPECT_TRUE(embedded);
            EXPECT_TRUE(without_manifest);
        }
    }
}

// An agreeing ZIP64 end record is dropped like stray bytes: removal and
// embedding write what they write for the archive without it.
TEST(RebuildLayoutTest, AgreeingZip64EndRecordsAreDropped) {
    const TestArchive plain = build_archive(kTwo);
    const auto same = [](const auto& a, const auto& b) {
        return a && b && written(*a).bytes == written(*b).bytes;
    };
    for (const std::string gap : {"", "gap"}) {
        SCOPED_TRACE(gap);
        const TestArchive zip64 = with_zip64_end(2, std::nullopt, gap);
        EXPECT_TRUE(same(plan_removal(zip64.view(), "gone"), plan_removal(plain.view(), "gone")));
        EXPECT_TRUE(same(binding::plan_embed_manifest(zip64.view(), {}),
                         binding::plan_embed_manifest(plain.view(), {})));
    }
}

}  // namespace
}  // namespace vantrel::zip
