// The 32-bit limits of the classic format, on views of 4 GiB and more that have
// no memory behind them: the limits are tested on lengths and offsets alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "binding/manifest.h"
#include "reference_rebuilds.h"
#include "reserved_memory.h"
#include "zip/entry.h"
#include "zip/layout.h"

namespace vantrel::zip {
namespace {

using testing::build_archive;
using testing::ReservedMemory;
using testing::TestArchive;

constexpr std::size_t k4GiB = std::size_t{1} << 32;

// The embed path refuses a store of 2^32 bytes or more after removal has run,
// before the store is read.
TEST(LimitsTest, EmbeddingAStoreTooLongForItsFieldIsMalformed) {
    const TestArchive with_manifest = build_archive(
        {{.name = "a", .data = "1"}, {.name = std::string(binding::MANIFEST_PATH), .data = "old"}});
    for (const std::size_t size : {k4GiB, k4GiB + 1, 5 * k4GiB}) {
        SCOPED_TRACE(size);
        const ReservedMemory store(size);
        ASSERT_TRUE(store.ok());
        const auto out = binding::plan_embed_manifest(with_manifest.view(), store.view());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), Error::Malformed);
    }
}

// An archive whose last bytes are its end record, stating an empty central
// directory at 0xFFFFFFFE, more than 4 GiB into the input. Only the tail page is
// readable.
class HugeEmptyArchive {
public:
    static constexpr std::uint64_t kCdOffset = 0xFFFFFFFE;

    explicit HugeEmptyArchive(std::size_t size) : memory_(size) {
        if (!memory_.ok()) return;
        const std::span<std::uint8_t> tail = memory_.open_tail(22);
        if (tail.empty()) return;
        std::vector<std::uint8_t> record;
        testing::append_end_record(record, 0, 0, kCdOffset, "");
        std::copy(record.begin(), record.end(), tail.begin());
        ready_ = true;
    }
    bool ok() const { return ready_; }
    ByteView view() const { return memory_.view(); }

private:
    ReservedMemory memory_;
    bool ready_ = false;
};

TEST(LimitsTest, ReadingAHugeArchiveLooksAtItsTailOnly) {
    const HugeEmptyArchive archive(k4GiB + 4096);
    ASSERT_TRUE(archive.ok());
    const auto layout = parse_layout(archive.view());
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->entries.empty());
    EXPECT_EQ(layout->cd_offset, HugeEmptyArchive::kCdOffset);
    EXPECT_EQ(layout->eocd_offset, k4GiB + 4096 - 22);

    const auto range = central_directory_range(archive.view());
    ASSERT_TRUE(range);
    EXPECT_EQ(range->start, HugeEmptyArchive::kCdOffset);
    EXPECT_EQ(range->end, k4GiB + 4096);

    const auto content = read_zip_entry_content(archive.view(), binding::MANIFEST_PATH);
    ASSERT_TRUE(content);
    EXPECT_FALSE(content->has_value());
    const auto members = member_ranges(archive.view());
    ASSERT_TRUE(members);
    EXPECT_TRUE(members->empty());
}

// Insertion tests where the new central directory would start before it computes
// the content's CRC-32 or copies anything, so on these views it reads nothing
// (and on real ones copies nothing only to refuse).
TEST(LimitsTest, ContentThatPushesTheCentralDirectoryPast32BitsIsRefusedUnread) {
    const TestArchive empty = build_archive({});
    // The longest content that fits its field, and the shortest that no longer
    // leaves room for the new central directory offset below the marker.
    const std::size_t header = 30 + 3;  // local header and the name "big"
    for (const std::size_t size : {std::size_t{0xFFFFFFFF}, std::size_t{0xFFFFFFFF} - header}) {
        SCOPED_TRACE(size);
        const ReservedMemory content(size);
        ASSERT_TRUE(content.ok());
        const auto out = insert_zip_entry(empty.view(), "big", content.view());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), Error::Zip64Unsupported);
    }

    // A central directory that starts near 4 GiB: even an empty member would put
    // the new one past the marker, and nothing before it may be copied.
    const HugeEmptyArchive archive(k4GiB + 4096);
    ASSERT_TRUE(archive.ok());
    const auto out = insert_zip_entry(archive.view(), "m", {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), Error::Zip64Unsupported);
}

}  // namespace
}  // namespace vantrel::zip
