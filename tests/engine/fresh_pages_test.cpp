// Faulting in a result's pages before it is written: which bytes fault_in may
// touch, and that a plan written afterwards is the same document on every path.
#include "memory/fresh_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "binding/manifest.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#endif

namespace vantrel {
namespace {

using testing::build_archive;

constexpr std::size_t kStep = 4096;
constexpr std::uint8_t kGuard = 0xA5;

// A span at an odd place inside a larger buffer, so that shares start off page
// boundaries and both ends have bytes that must stay as they are.
struct Guarded {
    std::vector<std::uint8_t> buffer;
    std::size_t offset;
    std::size_t size;

    Guarded(std::size_t span_size, std::size_t span_offset)
        : buffer(span_offset + span_size + kStep, kGuard), offset(span_offset), size(span_size) {}
    std::span<std::uint8_t> span() { return std::span(buffer).subspan(offset, size); }
};

// shares 0 leaves every byte alone; otherwise exactly the first byte of every
// 4 KiB of the span, counted from its start, becomes 0, however many shares
// there are (more shares than pages included).
TEST(FreshPagesTest, TouchesOneByteInEveryStepOfTheSpanOnly) {
    const std::vector<std::size_t> sizes = {1, kStep - 1, kStep, kStep + 1, 5 * kStep + 123,
                                            64 * kStep};
    for (const unsigned shares : {0u, 1u, 2u, 3u, 8u, 64u, 1000u}) {
        for (const std::size_t size : sizes) {
            Guarded guarded(size, 77);
            memory::fault_in(guarded.span(), shares);
            for (std::size_t i = 0; i < guarded.buffer.size(); ++i) {
                const bool inside = i >= guarded.offset && i < guarded.offset + size;
                const bool touched = shares != 0 && inside && (i - guarded.offset) % kStep == 0;
                ASSERT_EQ(guarded.buffer[i], touched ? 0 : kGuard)
                    << "shares " << shares << ", size " << size << ", byte " << i;
            }
        }
    }
}

TEST(FreshPagesTest, EmptySpanIsLeftAlone) {
    memory::fault_in({}, 4);
    EXPECT_EQ(memory::fault_in_shares({}), 0u);
}

// A plan written into storage that fault_in prepared, with each number of
// shares, gives the bytes of the plan written into plain storage.
TEST(FreshPagesTest, PlanWrittenAfterEveryPathIsTheSameDocument) {
    const std::string block(3 * kStep + 17, 'x');
    std::vector<testing::TestMember> members;
    for (int i = 0; i < 40; ++i) {
        // Appended rather than "m" + std::to_string(i), which GCC 12 at -O3
        // warns about falsely (-Wrestrict).
        std::string name = "m";
        name += std::to_string(i);
        members.push_back({.name = name, .data = block});
    }
    const testing::TestArchive archive = build_archive(members);
    const std::vector<std::uint8_t> store(2 * kStep + 5, 0x5C);
    const auto plan = binding::plan_embed_manifest(archive.view(), store);
    ASSERT_TRUE(plan);

    std::vector<std::uint8_t> plain(plan->output_size());
    plan->write_to(plain);
    for (const unsigned shares : {0u, 1u, 2u, 7u, 16u}) {
        Guarded guarded(plan->output_size(), 3);
        memory::fault_in(guarded.span(), shares);
        plan->write_to(guarded.span());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), guarded.span().begin()))
            << "shares " << shares;
    }
}

TEST(FreshPagesTest, SmallStorageIsNeverShared) {
    std::vector<std::uint8_t> small(64 * kStep);
    EXPECT_EQ(memory::fault_in_shares(small), 0u);
}

#if defined(__linux__)
// The kernel's answer decides: fresh anonymous pages are shared out, once they
// are resident they are not. A single usable CPU shares nothing either way.
TEST(FreshPagesTest, SharesFollowWhatTheKernelReportsResident) {
    const std::size_t size = 32u << 20;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::span<std::uint8_t> storage(static_cast<std::uint8_t*>(mapped), size);

    const unsigned fresh_shares = memory::fault_in_shares(storage);
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    if (CPU_COUNT(&cpus) >= 2) {
        EXPECT_GE(fresh_shares, 2u);
        EXPECT_LE(fresh_shares, static_cast<unsigned>(CPU_COUNT(&cpus)));
    } else {
        EXPECT_EQ(fresh_shares, 0u);
    }
    memory::fault_in(storage, fresh_shares == 0 ? 1 : fresh_shares);
    EXPECT_EQ(memory::fault_in_shares(storage), 0u);
    munmap(mapped, size);
}
#else
TEST(FreshPagesTest, OtherSystemsKeepThePlainWrite) {
    EXPECT_FALSE(memory::may_pay(std::size_t{1} << 30));
}
#endif

}  // namespace
}  // namespace vantrel
