#include "zip/rebuild_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "reference_rebuilds.h"
#include "zip/layout.h"

namespace vantrel::zip {
namespace {

using Part = RebuildPlan::Part;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

Bytes written_in_place(const RebuildPlan& plan) {
    Bytes out(plan.output_size(), 0xEE);
    plan.write_to(out);
    return out;
}

// The parts come out in their order, whatever order they were filled in, and
// adjacent pieces of one source are one piece.
TEST(RebuildPlanTest, WritesThePartsInOrder) {
    const Bytes archive = bytes_of("0123456789");
    const Bytes content = bytes_of("content");
    RebuildPlan plan(archive);
    plan.copy_from_archive(Part::End, 8, 2);
    plan.copy_from_archive(Part::Members, 0, 2);
    plan.copy_from_archive(Part::Members, 2, 3);
    plan.copy_content(Part::Members, content);
    plan.write_record([](OutputBuffer& out) { out.put_bytes(std::string_view("new")); });
    plan.copy_records_from_archive(5, 0, 0);
    EXPECT_EQ(plan.size_of(Part::Members), 12U);
    EXPECT_EQ(plan.size_of(Part::Records), 3U);
    EXPECT_EQ(plan.size_of(Part::End), 2U);
    EXPECT_EQ(plan.output_size(), 17U);
    EXPECT_EQ(plan.entry_count(), 1U);
    EXPECT_EQ(written_in_place(plan), bytes_of("01234contentnew89"));
    EXPECT_EQ(written(plan).bytes, bytes_of("01234contentnew89"));
}

// Patches land at their offsets within their part, after the pieces, and a
// cleared part takes its patches with it.
TEST(RebuildPlanTest, PatchesAndClear) {
    const Bytes archive = bytes_of("abcdefgh");
    RebuildPlan plan(archive);
    plan.copy_from_archive(Part::Members, 0, 2);
    plan.copy_records_from_archive(0, 8, 1);
    plan.patch_u32(Part::Records, 2, 0x34333231);  // "1234", little-endian
    plan.copy_from_archive(Part::End, 0, 4);
    plan.patch_u32(Part::End, 0, 0x5A5A5A5A);
    EXPECT_EQ(written_in_place(plan), bytes_of("ab"
                                               "ab1234gh"
                                               "ZZZZ"));

    plan.clear(Part::End);
    plan.write_new(Part::End, [](OutputBuffer& out) { out.put_u16(0x2121); });
    EXPECT_EQ(written_in_place(plan), bytes_of("ab"
                                               "ab1234gh"
                                               "!!"));
}

// copy_of gives the archive back unchanged, split where a rebuild needs it: the
// records end where the last record read ends, before any stray bytes.
TEST(RebuildPlanTest, CopyOfSplitsTheArchiveByItsLayout) {
    const testing::TestArchive archive =
        testing::build_archive({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}},
                               {.prefix = "P", .comment = "comment", .cd_trailer = "stray"});
    const auto layout = parse_layout(archive.view());
    ASSERT_TRUE(layout);
    const RebuildPlan plan = RebuildPlan::copy_of(archive.view(), *layout);
    EXPECT_EQ(written_in_place(plan), archive.bytes);
    EXPECT_EQ(plan.size_of(Part::Members), archive.cd_offset);
    EXPECT_EQ(plan.size_of(Part::Records), archive.eocd_offset - 5 - archive.cd_offset);
    EXPECT_EQ(plan.size_of(Part::End), 5 + 22 + 7U);
    EXPECT_EQ(plan.entry_count(), 2U);
}

// The input's bytes at their own offsets as long as they last, cut at the first
// patch: the prefix kept; from any start, the bytes written are the whole
// archive's from there.
struct KeptCase {
    const char* name;
    std::uint64_t kept;
    void (*plan)(RebuildPlan&, ByteView content);
};

const KeptCase kKeptCases[] = {
    {"the archive as it is", 10,
     [](RebuildPlan& plan, ByteView) { plan.copy_from_archive(Part::Members, 0, 10); }},
    {"content after a copied prefix", 6,
     [](RebuildPlan& plan, ByteView content) {
         plan.copy_from_archive(Part::Members, 0, 6);
         plan.copy_content(Part::Members, content);
         plan.copy_from_archive(Part::End, 6, 4);
     }},
    {"input bytes that moved", 0,
     [](RebuildPlan& plan, ByteView) { plan.copy_from_archive(Part::Members, 2, 8); }},
    {"a patch inside the prefix", 3,
     [](RebuildPlan& plan, ByteView) {
         plan.copy_from_archive(Part::Members, 0, 8);
         plan.copy_records_from_archive(8, 2, 1);
         plan.patch_u32(Part::Members, 3, 0x41414141);
     }},
    {"a prefix that runs across parts", 8,
     [](RebuildPlan& plan, ByteView) {
         plan.copy_from_archive(Part::Members, 0, 4);
         plan.copy_records_from_archive(4, 4, 1);
         plan.write_new(Part::End, [](OutputBuffer& out) { out.put_bytes(std::string_view("E")); });
     }},
};

TEST(RebuildPlanTest, KeptPrefixAndTheTailFromAnyStart) {
    const Bytes archive = bytes_of("0123456789");
    const Bytes content = bytes_of("content");
    for (const KeptCase& test : kKeptCases) {
        SCOPED_TRACE(test.name);
        RebuildPlan plan(archive);
        test.plan(plan, content);
        const Bytes whole = written(plan).bytes;
        EXPECT_EQ(plan.kept_prefix(), test.kept);
        EXPECT_TRUE(std::equal(whole.begin(),
                               whole.begin() + static_cast<std::ptrdiff_t>(test.kept),
                               archive.begin()));
        for (std::uint64_t start = 0; start <= whole.size(); ++start) {
            Bytes tail(whole.size() - start, 0xEE);
            plan.write_from(start, tail);
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(),
                                   whole.begin() + static_cast<std::ptrdiff_t>(start)))
                << start;
        }
    }
}

// A plan that keeps the input's length and its bytes' offsets is written over
// the input alone: only the other pieces and the patches are put down.
TEST(RebuildPlanTest, ChangesWrittenInPlace) {
    Bytes storage = bytes_of("0123456789");
    const Bytes archive = storage;
    const Bytes content = bytes_of("ab");
    RebuildPlan plan(archive);
    plan.copy_from_archive(Part::Members, 0, 3);
    plan.copy_content(Part::Members, content);
    plan.copy_from_archive(Part::Members, 5, 5);
    plan.patch_u32(Part::Members, 6, 0x5A5A5A5A);
    ASSERT_TRUE(plan.rewrites_in_place());
    // Bytes that the plan copies from the input are not written: marked here,
    // they stay marked.
    storage[0] = 'X';
    plan.write_changes_into(storage);
    EXPECT_EQ(storage, bytes_of("X12ab5ZZZZ"));

    RebuildPlan moved(archive);
    moved.copy_from_archive(Part::Members, 1, 9);
    moved.copy_from_archive(Part::End, 0, 1);
    EXPECT_FALSE(moved.rewrites_in_place());
    RebuildPlan longer(archive);
    longer.copy_from_archive(Part::Members, 0, 10);
    longer.copy_content(Part::End, content);
    EXPECT_FALSE(longer.rewrites_in_place());
}

}  // namespace
}  // namespace vantrel::zip
