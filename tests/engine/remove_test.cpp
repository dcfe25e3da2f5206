/*
 * Checks removal of a named member by comparing whole output documents byte for byte. The expected
 * bytes are put together independently from the builder's recorded offsets: spans_of or a test
 * picks the input ranges that survive, and expected_removal lays them out and rebuilds the
 * directory behind them. The output of successful removals goes through removed(), which also
 * requires it to parse again. Two results are stated directly instead: an unchanged input when no
 * name matches, and a bare end record when no member is left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "reference_rebuilds.h"
#include "zip/layout.h"

namespace vantrel::zip {
namespace {

using testing::append;
using testing::append_end_record;
using testing::ArchiveOptions;
using testing::build_archive;
using testing::TestArchive;
using testing::TestMember;
using Bytes = std::vector<std::uint8_t>;

// Copies the half-open range [from, to); the caller must keep from <= to <= bytes.size(), since
// nothing is checked here.
Bytes slice(const Bytes& bytes, std::uint64_t from, std::uint64_t to) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Input bytes [start, end) that go to the output once, and the members (by index,
// in layout order) whose records point at them.
struct KeptSpan {
    std::uint64_t start;
    std::uint64_t end;
    std::vector<std::size_t> members;
};

// One span per kept member of an archive whose members lie in member order.
std::vector<KeptSpan> spans_of(const TestArchive& input, const std::vector<std::size_t>& kept) {
    std::vector<KeptSpan> spans;
    for (const std::size_t i : kept) {
        // A span runs to the next member's local header, or to the directory for the last member,
        // so bytes lying between two members travel with the one before them.
        const std::uint64_t end =
            i + 1 < input.local_offsets.size() ? input.local_offsets[i + 1] : input.cd_offset;
        spans.push_back({input.local_offsets[i], end, {i}});
    }
    return spans;
}

// The spans back to back, then each member's record with its new offset, then
// the end record without comment.
Bytes expected_removal(const TestArchive& input, const std::vector<TestMember>& members,
                       const std::vector<KeptSpan>& spans) {
    Bytes out;
    // Filled in span order, which therefore also sets the order of the expected directory,
    // whatever order the input's records had.
    std::vector<std::pair<std::size_t, std::uint64_t>> relocated;
    for (const KeptSpan& span : spans) {
        // The offset must be taken before the span is appended: out.size() is then where the span
        // will start. Members sharing a span get the same offset, and the first span lands at 0,
        // so a prefix is dropped.
        for (const std::size_t i : span.members) relocated.emplace_back(i, out.size());
        const Bytes bytes = slice(input.bytes, span.start, span.end);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    const std::uint64_t new_cd_offset = out.size();
    for (const auto& [i, new_offset] : relocated) {
        const TestMember& m = members[i];
        const std::uint64_t start = input.cd_record_offsets[i];
        // A central record is 46 fixed bytes plus its name, extra field and comment: for name "a",
        // extra "CX" and comment "kept" that is 46 + 1 + 2 + 4 = 53 bytes.
        Bytes record =
            slice(input.bytes, start,
                  start + 46 + m.name.size() + m.central_extra.size() + m.comment.size());
        // The local header offset is the last fixed field, at bytes 42 to 45; the rest of the
        // record stays as it was in the input.
        testing::put_u32(record, 42, static_cast<std::uint32_t>(new_offset));
        out.insert(out.end(), record.begin(), record.end());
    }
    append_end_record(out, relocated.size(), out.size() - new_cd_offset, new_cd_offset, "");
    return out;
}

// A refusal is recorded as a test failure and gives empty bytes, so the caller's loop can go on to
// its next case.
Bytes removed(ByteView archive, const std::string& name) {
    const auto out = remove_zip_entry(archive, name);
    if (!out) {
        ADD_FAILURE() << "remove_zip_entry failed: " << message(out.error());
        return {};
    }
    const ByteView bytes = out->view();
    EXPECT_TRUE(parse_layout(bytes)) << "the output does not parse";
    return {bytes.begin(), bytes.end()};
}

TEST(RemoveTest, ExactCopyWhenNothingIsRemoved) {
    // None of these names equals "gone": they differ in case, by a directory before it or by a
    // trailing slash.
    const TestArchive input =
        build_archive({{.name = "Gone", .data = "1"},
                       {.name = "dir/gone", .data = "2"},
                       {.name = "gone/", .data = "3"}},
                      {.prefix = "PREFIX", .comment = "comment", .cd_trailer = "stray"});
    // With no match the prefix, stray bytes and comment survive too, although a real removal drops
    // them, so the input itself is the expected value.
    EXPECT_EQ(removed(input.view(), "gone"), input.bytes);
    EXPECT_EQ(removed(build_archive({}).view(), "gone"), build_archive({}).bytes);
}

TEST(RemoveTest, EveryEntryRemovedLeavesTheBareEndRecord) {
    // The end record's signature and 18 zero bytes, 22 in total: no entries, directory size and
    // offset 0, no comment.
    const Bytes bare_end_record = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                   0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};
    const TestArchive one = build_archive({{.name = "gone", .data = "x"}}, {.comment = "c"});
    EXPECT_EQ(removed(one.view(), "gone"), bare_end_record);
    // Duplicates of the name must go together; stopping at the first match would leave two members
    // here.
    const TestArchive several = build_archive(
        {{.name = "gone", .data = "x"}, {.name = "gone"}, {.name = "gone", .data = "yy"}},
        {.prefix = "PRE", .cd_trailer = "stray"});
    EXPECT_EQ(removed(several.view(), "gone"), bare_end_record);
}

// Kept spans move together from offset 0 with whatever follows their data; kept
// records follow in local-header order, unchanged but for the offset.
TEST(RemoveTest, RebuildsWithoutTheNamedEntries) {
    struct Case {
        const char* what;
        std::vector<TestMember> members;
        ArchiveOptions options;
        // Indices into members, in local-header order and not in central_order. For {1, 3} the
        // record of "a" gets offset 0 and that of "b" the length of the span of "a".
        std::vector<std::size_t> kept;
    };
    const std::vector<Case> cases = {
        {"first, middle and last, with prefix and bytes between members",
         {{.name = "gone", .data = "1", .trailer = "t0"},
          {.name = "a", .data = "22", .trailer = "t1"},
          {.name = "gone", .data = "333", .trailer = "t2"},
          {.name = "b", .data = "4444", .trailer = "t3"},
          {.name = "gone", .data = "5", .trailer = "t4"}},
         {.prefix = "PREFIX", .comment = "archive comment"},
         {1, 3}},
        {"unsorted central directory",
         {{.name = "a", .data = "1"},
          {.name = "gone", .data = "2"},
          {.name = "b", .data = "3"},
          {.name = "c", .data = "4"}},
         {.central_order = {3, 1, 0, 2}},
         {0, 2, 3}},
        {"extras and comments of kept records",
         {{.name = "a", .local_extra = "LX", .central_extra = "CX", .comment = "kept"},
          {.name = "gone", .comment = "dropped"}},
         {},
         {0}},
        {"stray bytes after the records",
         {{.name = "gone", .data = "1"}, {.name = "a", .data = "2"}},
         {.cd_trailer = "stray"},
         {1}},
        {"names compared exactly",
         {{.name = "GONE"}, {.name = "gone"}, {.name = "dir/gone"}, {.name = "gone/"}},
         {},
         {0, 2, 3}},
        // The local header's size disagrees with the record: the span travels as is.
        {"local header disagreeing with its record",
         {{.name = "a", .data = "abc", .local_size = 1}, {.name = "gone", .data = "x"}},
         {},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestArchive input = build_archive(c.members, c.options);
        EXPECT_EQ(removed(input.view(), "gone"),
                  expected_removal(input, c.members, spans_of(input, c.kept)));
    }
}

// Records 0 and 1 point at one local header (member 1's own header lies inside
// the shared span, unreferenced); member 2 has a header of its own.
TEST(RemoveTest, RecordsSharingALocalHeaderShareItsSpan) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::size_t> kept_in_shared_span;
    };
    const std::vector<Case> cases = {
        {"both kept", {"a", "b", "gone"}, {0, 1}},
        {"last of the group removed", {"a", "gone", "c"}, {0}},
        {"first of the group removed", {"gone", "b", "c"}, {1}},
        {"whole group removed", {"gone", "gone", "c"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a prefix, offset 0 is where member 0's header lies, so record 1 points there and
        // not at its own header.
        const std::vector<TestMember> members = {
            {.name = c.names[0], .data = "first"},
            {.name = c.names[1], .data = "second", .local_header_offset = 0},
            {.name = c.names[2], .data = "third"},
        };
        const TestArchive input = build_archive(members);
        std::vector<KeptSpan> spans;
        if (!c.kept_in_shared_span.empty()) {
            // The span ends at member 2's header because no record refers to member 1's. One kept
            // record is enough to keep the whole span; with none it goes, and "c" moves to offset
            // 0.
            spans.push_back({0, input.local_offsets[2], c.kept_in_shared_span});
        }
        if (c.names[2] != "gone") spans.push_back({input.local_offsets[2], input.cd_offset, {2}});
        EXPECT_EQ(removed(input.view(), "gone"), expected_removal(input, members, spans));
    }
}

TEST(RemoveTest, ParseErrorsPassThrough) {
    EXPECT_EQ(remove_zip_entry({}, "gone").error(), Error::EocdNotFound);
    // The bad name belongs to a member that was not asked for: C0 80 is an overlong form, which is
    // not valid UTF-8, and it makes the whole removal fail.
    const TestArchive bad_name = build_archive({{.name = "gone"}, {.name = "\xC0\x80"}});
    EXPECT_EQ(remove_zip_entry(bad_name.view(), "gone").error(), Error::InvalidEntryName);
}

}  // namespace
}  // namespace vantrel::zip
