// The single-write embedding against the reference rebuilds: on every crafted
// archive below and on generated ones, plan_embed_manifest gives exactly what
// remove_zip_entry followed by insert_zip_entry on removal's output gives, byte
// for byte and Error for Error; removal written in place gives what
// remove_zip_entry gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "rebuild_paths.h"
#include "reserved_memory.h"

namespace vantrel::testing {
namespace {

using binding::MANIFEST_PATH;
using Bytes = std::vector<std::uint8_t>;

// Runs archives from a hand-written table and a seeded generator through two routes to the same
// result and compares what comes out, be it bytes or an Error. The small helpers build an archive,
// or build one and then alter its bytes at offsets the builder reports. expect_same_outcomes()
// drives the table, the two limit tests add inputs too large to sit in it, and the last test feeds
// on ArchiveGenerator. Agreement alone would also hold if both routes failed alike, so the limit
// tests name the Error they expect, and the generated run tallies which outcomes it reached.
const std::string kManifest(MANIFEST_PATH);

// The view borrows the string's own bytes, so the string must outlive it; a temporary may be
// passed only within one full expression.
ByteView view_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Stores of the sizes that matter: none, one byte, and several 16-byte lanes.
const std::vector<std::string>& stores() {
    // 4096 + 13 is 256 lanes of 16 bytes and a tail of 13, so whole lanes and a remainder are both
    // exercised. Being static, the strings outlive every view taken of them.
    static const std::vector<std::string> stores = {"", "s", std::string(4096 + 13, '\xA5')};
    return stores;
}

// EXPECT rather than ASSERT lets the remaining stores and the removal run after a mismatch.
// Removal takes no store, so it is compared once, outside the loop.
void expect_same_outcomes(ByteView document) {
    for (const std::string& store : stores()) {
        SCOPED_TRACE("store of " + std::to_string(store.size()) + " bytes");
        EXPECT_EQ(single_write_embed(document, view_of(store)),
                  two_step_embed(document, view_of(store)));
    }
    EXPECT_EQ(single_write_remove(document), reference_remove(document));
}

// The label goes to SCOPED_TRACE, which is how a failure inside the shared helper is tied to its
// row in the table.
struct Crafted {
    const char* what;
    Bytes archive;
};

// Keeps only the bytes. Cases that patch a field afterwards need the offsets too, and call
// build_archive directly.
Bytes built(const std::vector<TestMember>& members, const ArchiveOptions& options = {}) {
    return build_archive(members, options).bytes;
}

// The default data differs from each of the stores, so old manifest bytes surviving in one output
// cannot pass for the new store.
TestMember manifest(std::string data = "old") {
    return {.name = kManifest, .data = std::move(data)};
}

// Records 0 and 1 share the first local header; the names say which is which.
Bytes shared_header(const std::string& first, const std::string& second) {
    // The second record's offset of 0 sends it to the first member's header, while "c" stays
    // outside the group. Passing the manifest path as first, second or both decides which records
    // of the group an embed or removal has to drop.
    return built({{.name = first, .data = "first"},
                  {.name = second, .data = "second", .local_header_offset = 0},
                  {.name = "c", .data = "third"}});
}

// An archive with one field changed afterwards.
Bytes patched(TestArchive archive, std::uint64_t at, std::uint32_t value, int width = 4) {
    // The archive is taken by value, so one base archive can serve several cases. Width 2 keeps
    // the low 16 bits of value and leaves the neighbouring field alone; any other width writes
    // four bytes.
    if (width == 2) {
        put_u16(archive.bytes, at, static_cast<std::uint16_t>(value));
    } else {
        put_u32(archive.bytes, at, value);
    }
    return archive.bytes;
}

// The archive with a ZIP64 end record and locator after its records that state
// entries and the real central directory.
Bytes with_zip64_end(const TestArchive& archive, std::uint64_t entries) {
    // Copies up to the end record, so out ends exactly at eocd_offset, which is the position
    // handed to zip64_end_records for the records appended next.
    Bytes out(archive.bytes.begin(),
              archive.bytes.begin() + static_cast<std::ptrdiff_t>(archive.eocd_offset));
    append(out, zip64_end_records(archive.eocd_offset, entries,
                                  archive.eocd_offset - archive.cd_offset, archive.cd_offset));
    // The original end record follows unchanged. Its central directory offset still holds because
    // the new bytes went in behind the directory; only the end record itself has moved.
    out.insert(out.end(), archive.bytes.begin() + static_cast<std::ptrdiff_t>(archive.eocd_offset),
               archive.bytes.end());
    return out;
}

std::vector<Crafted> crafted_archives() {
    // Base for the ZIP64 end record cases and for the damaged local header, where index 1 is the
    // manifest member.
    const TestArchive two = build_archive({{.name = "a", .data = "1"}, manifest()});
    // Base for the single-field patches. Its data puts the central directory at 30 + 1 + 3 = 34,
    // so the case that states one byte less points at the last data byte, where no record
    // signature starts.
    const TestArchive one = build_archive({{.name = "a", .data = "xyz"}});
    // Some rows rest on exact sizes. 21 zero bytes are one short of the 22-byte end record. A
    // local header offset of 31 is 30 header bytes plus the name "a" with no data, which is just
    // where the central directory begins. Offset 32 in a central record is its comment length, so
    // writing 1 there makes the only record claim one byte of the end record. Offsets 12 and 16 in
    // the end record are the directory's size and offset, and 0xFFFFFFFF there is the ZIP64
    // marker.
    std::vector<Crafted> cases = {
        {"lone end record", built({})},
        {"lone end record with comment", built({}, {.comment = "comment"})},
        {"one member", built({{.name = "a.txt", .data = "hello"}})},
        {"manifest in the middle",
         built({{.name = "a", .data = "1"}, manifest(), {.name = "b", .data = "2"}})},
        {"manifest among several", built({{.name = "a", .data = "1"},
                                          {.name = "b"},
                                          manifest(),
                                          {.name = "c", .data = "3"},
                                          {.name = "d", .data = "4"}})},
        {"only a manifest", built({manifest()})},
        {"empty manifest", built({manifest(""), {.name = "a"}})},
        {"several manifests anywhere", built({manifest("x"),
                                              {.name = "a", .data = "1"},
                                              manifest("yy"),
                                              {.name = "b", .data = "2"},
                                              manifest("")})},
        {"prefix", built({{.name = "a", .data = "1"}}, {.prefix = "#!/bin/sh\nexit 0\n"})},
        {"prefix and manifest",
         built({manifest(), {.name = "a", .data = "1"}}, {.prefix = "PREFIX"})},
        {"archive comment", built({{.name = "a", .data = "1"}}, {.comment = "archive comment"})},
        {"archive comment and manifest", built({{.name = "a"}, manifest()}, {.comment = "c"})},
        {"bytes between members", built({{.name = "a", .data = "1", .trailer = "gap"},
                                         manifest(),
                                         {.name = "b", .data = "2", .trailer = "!"}})},
        {"unsorted central directory",
         built({{.name = "a", .data = "1"}, manifest(), {.name = "b", .data = "2"}},
               {.central_order = {2, 1, 0}})},
        {"stray bytes after the records",
         built({{.name = "a", .data = "1"}}, {.cd_trailer = "stray"})},
        {"stray bytes after the records and manifest",
         built({{.name = "a", .data = "1"}, manifest()}, {.cd_trailer = "stray"})},
        {"extras and comments", built({{.name = "a",
                                        .data = "1",
                                        .local_extra = "LX",
                                        .central_extra = "CX",
                                        .comment = "hi"},
                                       {.name = kManifest,
                                        .data = "m",
                                        .local_extra = "L",
                                        .central_extra = "C",
                                        .comment = "m"}})},
        {"shared header, both kept", shared_header("a", "b")},
        {"shared header, last of the group is the manifest", shared_header("a", kManifest)},
        {"shared header, first of the group is the manifest", shared_header(kManifest, "b")},
        {"shared header, whole group is manifests", shared_header(kManifest, kManifest)},
        {"stated count below the records, manifest unread",
         built({{.name = "a"}, manifest()}, {.entries = 1})},
        {"stated count below the records, manifest read",
         built({manifest(), {.name = "a"}}, {.entries = 1})},
        {"agreeing zip64 end record", with_zip64_end(two, 2)},
        {"zip64 end record counting more", with_zip64_end(two, 3)},
        {"local header disagreeing with its record",
         built({{.name = "a", .data = "abc", .local_size = 1}, manifest()})},
        {"manifest data overruns its span",
         built({{.name = kManifest, .data = "x", .local_size = 500}, {.name = "z"}})},
        {"manifest's local header damaged", patched(two, two.local_offsets[1], 0)},
        {"names close to the manifest path", built({{.name = "meta-inf/content_credential.c2pa"},
                                                    {.name = "x/" + kManifest},
                                                    {.name = kManifest + "/"},
                                                    {.name = kManifest.substr(1)}})},
        {"empty name and a name with NUL",
         built({{.name = ""}, {.name = std::string("a\0b", 3)}, manifest()})},
        {"entries declaring one local header", built({{.name = "z", .local_header_offset = 0},
                                                      {.name = kManifest, .local_header_offset = 0},
                                                      {.name = "x", .local_header_offset = 0}})},
        // Refused by the layout reader, so by both paths before anything else.
        {"empty input", {}},
        {"shorter than an end record", Bytes(21, 0)},
        {"no end record", Bytes{'P', 'K', 5, 6, ' ', 'n', 'o', 't'}},
        {"count beyond the records", built({{.name = "a"}}, {.entries = 2})},
        {"zip64 count", built({{.name = "a"}}, {.entries = 0xFFFF})},
        {"zip64 central directory size", patched(one, one.eocd_offset + 12, 0xFFFFFFFF)},
        {"zip64 central directory offset", patched(one, one.eocd_offset + 16, 0xFFFFFFFF)},
        {"cd offset beyond the end record", built({}, {.cd_offset = 1})},
        {"no central file header at the cd offset",
         patched(one, one.eocd_offset + 16, static_cast<std::uint32_t>(one.cd_offset - 1))},
        {"zip64 local header offset",
         built({manifest(), {.name = "a", .local_header_offset = 0xFFFFFFFF}})},
        {"entry name not UTF-8", built({manifest(), {.name = "caf\xE9"}})},
        {"local header at the cd offset", built({{.name = "a", .local_header_offset = 31}})},
        {"record running into the end record", patched(one, one.cd_record_offsets[0] + 32, 1, 2)},
    };
    return cases;
}

// The temporary table lives until the loop ends, so the references into it and the views made from
// each archive stay valid.
TEST(SingleWriteTest, CraftedArchives) {
    for (const Crafted& c : crafted_archives()) {
        SCOPED_TRACE(c.what);
        expect_same_outcomes(c.archive);
    }
}

// Limits on the entry count: 0xFFFE entries leave no room for the manifest
// member, unless one of them is a manifest member that goes.
TEST(SingleWriteTest, EntryCountLimit) {
    // One more than 0xFFFE is 0xFFFF, the value that marks a ZIP64 count in the 16-bit field, so
    // the last usable count is already taken.
    std::vector<TestMember> members(0xFFFE);
    const Bytes no_room = built(members);
    EXPECT_EQ(single_write_embed(no_room, {}), two_step_embed(no_room, {}));
    // Pins the Error itself, since the comparison above would also pass if both paths wrongly
    // accepted the archive.
    EXPECT_EQ(single_write_embed(no_room, {}), RebuildOutcome{Error::Zip64Unsupported});
    // Now one entry goes and one comes: 0xFFFE - 1 + 1 = 0xFFFE, which still fits. A check that
    // counted before dropping the old manifest would refuse this.
    members[100] = manifest();
    const Bytes room_once_removed = built(members);
    EXPECT_EQ(single_write_embed(room_once_removed, {}), two_step_embed(room_once_removed, {}));
}

// A store too long for its field, or long enough to push the new central
// directory past 32 bits, is refused on both paths before it is read (any read
// of this content faults).
TEST(SingleWriteTest, StoreSizeLimits) {
    // 2^32 is one more than the largest value a 32-bit size field holds. The braces reject
    // narrowing, so this line needs a 64-bit size_t to compile.
    const ReservedMemory too_long(std::size_t{0x100000000});
    // Must come before any use of view(), which would otherwise pair a null pointer with a huge
    // size.
    ASSERT_TRUE(too_long.ok());
    // The empty input shows that the layout is still read first.
    const struct {
        Bytes document;
        Error expected;
    } cases[] = {
        {built({}), Error::Malformed},
        {built({{.name = "a", .data = "1"}, manifest()}), Error::Malformed},
        {{}, Error::EocdNotFound},
    };
    for (const auto& c : cases) {
        const RebuildOutcome single = single_write_embed(c.document, too_long.view());
        EXPECT_EQ(single, two_step_embed(c.document, too_long.view()));
        // Also fixes which refusal wins: a missing end record is reported ahead of the oversized
        // store.
        EXPECT_EQ(single, RebuildOutcome{c.expected});
    }
    // With "a" kept, the central directory would start 0xFFFFFFFF bytes in.
    const Bytes document = built({{.name = "a", .data = "1"}, manifest()});
    // Local header of 30 bytes, the one-byte name "a" and its one data byte: 32 in all. The old
    // manifest is not counted because embedding drops it.
    const std::size_t kept_members = 30 + 1 + 1;
    // The new member takes 30 bytes, its name and the store, so 32 + 30 + name + store comes to
    // exactly 0xFFFFFFFF. The store's own length still fits its field; it is the directory offset
    // that hits the ZIP64 marker, hence a different Error from the one above.
    const ReservedMemory to_the_marker(0xFFFFFFFF - kept_members - 30 - kManifest.size());
    ASSERT_TRUE(to_the_marker.ok());
    const RebuildOutcome single = single_write_embed(document, to_the_marker.view());
    EXPECT_EQ(single, two_step_embed(document, to_the_marker.view()));
    EXPECT_EQ(single, RebuildOutcome{Error::Zip64Unsupported});
}

// Generated archives: random members, names, layouts and, for half of them, one
// field or byte changed so that every refusal is reached.
class ArchiveGenerator {
public:
    // All randomness comes from this seed, so a run can be repeated with the same standard
    // library. Distributions and std::shuffle may draw differently in another one, giving other
    // archives for the same seed.
    explicit ArchiveGenerator(std::uint32_t seed) : random_(seed) {}

    // Each draw advances the shared engine, so adding, removing or reordering one changes every
    // archive that follows.
    Bytes next() {
        // Zero to six members, so archives without entries turn up as well.
        std::vector<TestMember> members(below(7));
        for (TestMember& member : members) member = next_member();
        ArchiveOptions options;
        if (chance(4)) options.prefix = text(below(20));
        if (chance(4)) options.comment = text(below(20));
        if (chance(4)) options.cd_trailer = text(1 + below(10));
        // A new order, like a shared header, needs at least two members. The draw comes first in
        // the condition and is therefore made whatever the size.
        if (chance(3) && members.size() > 1) options.central_order = shuffled_order(members.size());
        TestArchive archive = build_archive(members, options);
        if (chance(4) && members.size() > 1) {
            // Needs the offsets of the archive just built, so it builds a second time from the
            // same members and options.
            archive = with_shared_header(members, options, archive);
        }
        // Comes last, because it works on the finished bytes and the offsets that belong to them.
        if (chance(2)) mutate(archive);
        return archive.bytes;
    }

private:
    // Uniform over 0 to n - 1. n must not be 0: n - 1 would wrap round to the largest value, so
    // callers rule out empty containers first.
    std::uint64_t below(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_);
    }
    bool chance(std::uint64_t one_in) { return below(one_in) == 0; }

    // Any byte value can occur, including NUL and bytes that are not UTF-8.
    std::string text(std::uint64_t length) {
        std::string out;
        for (std::uint64_t i = 0; i < length; ++i) out.push_back(static_cast<char>(below(256)));
        return out;
    }

    TestMember next_member() {
        // The manifest path is listed twice, so 2 of 9 draws pick it and archives with several
        // manifests are common. All names are valid UTF-8, which leaves it to mutate() to bring
        // about InvalidEntryName.
        static const std::vector<std::string> names = {kManifest,
                                                       kManifest,
                                                       "a",
                                                       "b.txt",
                                                       "dir/c",
                                                       "",
                                                       "META-INF/manifest.xml",
                                                       "meta-inf/content_credential.c2pa",
                                                       "\xC3\xA9t\xC3\xA9"};
        TestMember member{.name = names[below(names.size())], .data = text(below(80))};
        if (chance(5)) member.local_extra = text(below(8));
        if (chance(5)) member.central_extra = text(below(8));
        if (chance(5)) member.comment = text(below(8));
        if (chance(5)) member.trailer = text(below(8));
        return member;
    }

    std::vector<std::size_t> shuffled_order(std::size_t n) {
        std::vector<std::size_t> order(n);
        // Shuffling the identity keeps the list a permutation, so each member index appears
        // exactly once.
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random_);
        return order;
    }

    // One record made to point at an earlier member's local header.
    TestArchive with_shared_header(std::vector<TestMember> members, const ArchiveOptions& options,
                                   const TestArchive& archive) {
        // later lies in 1 to size - 1 and the target below it, so a record never points at itself.
        // With three members, later = 2 picks header 0 or 1. Offsets from the first build still
        // hold, as only the value of a fixed-width field changes.
        const std::size_t later = 1 + below(members.size() - 1);
        members[later].local_header_offset =
            static_cast<std::uint32_t>(archive.local_offsets[below(later)]);
        return build_archive(members, options);
    }

    // A field of the end record or of a central record set to a value that
    // readers treat specially, a byte flipped, or the archive cut short.
    void mutate(TestArchive& archive) {
        Bytes& bytes = archive.bytes;
        // The boundary values meet ZIP64 markers and off-by-one checks, and the archive's own
        // offsets give plausible but wrong positions. In a two-byte field only the low 16 bits are
        // kept, so 0xFFFFFFFF becomes 0xFFFF there.
        const std::uint64_t values[] = {0,
                                        1,
                                        0xFF,
                                        0xFFFF,
                                        0xFFFFFFFF,
                                        archive.cd_offset,
                                        archive.cd_offset + 1,
                                        archive.eocd_offset,
                                        bytes.size()};
        const auto value = static_cast<std::uint32_t>(values[below(std::size(values))]);
        switch (below(4)) {
            case 0: {
                const std::uint64_t fields[] = {8, 10, 12, 16, 20};
                const std::uint64_t at = archive.eocd_offset + fields[below(std::size(fields))];
                // Only the directory's size and offset are four bytes wide. Writing four bytes at
                // 20, the comment length, would reach byte 24 of a record that is 22 bytes long
                // without a comment.
                if (at == archive.eocd_offset + 12 || at == archive.eocd_offset + 16) {
                    put_u32(bytes, at, value);
                } else {
                    put_u16(bytes, at, static_cast<std::uint16_t>(value));
                }
                break;
            }
            case 1: {
                // Leaves the switch with the archive unchanged; there is no record to pick.
                if (archive.cd_record_offsets.empty()) break;
                const std::vector<std::uint64_t>& records = archive.cd_record_offsets;
                const std::uint64_t record = records[below(records.size())];
                // Signature, compressed size, the lengths of name, extra field and comment, and
                // the local header offset. The three lengths are two bytes wide, the others four.
                const std::uint64_t fields[] = {0, 20, 28, 30, 32, 42};
                const std::uint64_t field = fields[below(std::size(fields))];
                if (field == 28 || field == 30 || field == 32) {
                    put_u16(bytes, record + field, static_cast<std::uint16_t>(value));
                } else {
                    put_u32(bytes, record + field, value);
                }
                break;
            }
            case 2:
                if (bytes.empty()) break;
                // The mask is 1 to 255, never 0, so the chosen byte really changes.
                bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1 + below(255));
                break;
            // The new length runs from 0 to the present size inclusive, so now and then nothing is
            // cut.
            default: bytes.resize(below(bytes.size() + 1)); break;
        }
    }

    std::mt19937 random_;
};

std::string kind_of(const RebuildOutcome& outcome) {
    // The message text serves as the tally key, so errors sharing a message would be counted
    // together.
    if (const auto* error = std::get_if<Error>(&outcome.value)) return std::string(message(*error));
    return "a document";
}

TEST(SingleWriteTest, GeneratedArchives) {
    ArchiveGenerator generator(20240501);
    std::map<std::string, int> seen;
    for (int i = 0; i < 3000; ++i) {
        const Bytes document = generator.next();
        for (const std::string& store : stores()) {
            const RebuildOutcome single = single_write_embed(document, view_of(store));
            // ASSERT stops at the first mismatch. The index identifies the archive, which is
            // reached again by calling next() from the same seed i + 1 times.
            ASSERT_EQ(single, two_step_embed(document, view_of(store))) << "archive " << i;
            // Counted once per store, so each archive adds three to the tally; removals are
            // compared but not counted.
            ++seen[kind_of(single)];
        }
        ASSERT_EQ(single_write_remove(document), reference_remove(document)) << "archive " << i;
    }
    // Every outcome must have been reached for the comparison to mean much.
    for (const Error error : {Error::EocdNotFound, Error::Malformed, Error::Zip64Unsupported,
                              Error::CentralDirectoryOutOfRange, Error::InvalidEntryName}) {
        // Indexing the map creates a zero for an Error that never came up, so a missing outcome
        // fails here. Changes to the generator or the seed must keep all five within reach.
        EXPECT_GT(seen[std::string(message(error))], 0) << message(error);
    }
    // 3000 archives with three stores make 9000 embeds, so more than a third must succeed.
    EXPECT_GT(seen["a document"], 3000);
}

}  // namespace
}  // namespace vantrel::testing
