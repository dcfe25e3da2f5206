#include "zip/rebuild_plan.h"

#include <cassert>
#include <cstring>

namespace vantrel::zip {

// Bytes between the last record and the end record belong to no record: a
// rebuild that writes a new central directory leaves them out (End is what it
// replaces), so that a reader walking the records from its start meets nothing
// but records.
RebuildPlan RebuildPlan::copy_of(ByteView archive, const ZipLayout& layout) {
    const std::uint64_t records_end = layout.records_end;
    RebuildPlan plan(archive);
    plan.copy_from_archive(Part::Members, 0, layout.cd_offset);
    plan.copy_records_from_archive(layout.cd_offset, records_end - layout.cd_offset,
                                   layout.entries.size());
    plan.copy_from_archive(Part::End, records_end, archive.size() - records_end);
    return plan;
}

std::uint64_t RebuildPlan::output_size() const noexcept {
    std::uint64_t size = 0;
    for (const Section& part : parts_) size += part.size;
    return size;
}

std::uint64_t RebuildPlan::start_of(Part part) const noexcept {
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(part); ++i) start += parts_[i].size;
    return start;
}

void RebuildPlan::copy_from_archive(Part part, std::uint64_t offset, std::uint64_t length) {
    assert(part != Part::Records && "records are appended with copy_records_from_archive");
    assert(offset <= archive_.size() && length <= archive_.size() - offset);
    append(part, Piece{Source::Archive, offset, length});
}

void RebuildPlan::copy_records_from_archive(std::uint64_t offset, std::uint64_t length,
                                            std::uint64_t count) {
    assert(offset <= archive_.size() && length <= archive_.size() - offset);
    append(Part::Records, Piece{Source::Archive, offset, length});
    entry_count_ += count;
}

void RebuildPlan::copy_content(Part part, ByteView content) {
    assert(part != Part::Records);
    assert(content_.empty() && "a plan holds the content of one new member");
    content_ = content;
    append(part, Piece{Source::Content, 0, content.size()});
}

void RebuildPlan::patch_u32(Part part, std::uint64_t at, std::uint32_t value) {
    assert(at <= size_of(part) && 4 <= size_of(part) - at);
    patches_.push_back(Patch{part, at, value});
}

void RebuildPlan::clear(Part part) noexcept {
    section(part) = {};
    if (part == Part::Records) entry_count_ = 0;
    std::erase_if(patches_, [part](const Patch& patch) { return patch.part == part; });
}

// A piece that continues the last one of its part joins it, so that runs of
// adjacent members or records are copied as one block.
void RebuildPlan::append(Part part, Piece piece) {
    if (piece.length == 0) return;
    Section& target = section(part);
    target.size += piece.length;
    if (!target.pieces.empty()) {
        Piece& last = target.pieces.back();
        if (last.source == piece.source && last.offset + last.length == piece.offset) {
            last.length += piece.length;
            return;
        }
    }
    target.pieces.push_back(piece);
}

ByteView RebuildPlan::bytes_of(const Piece& piece) const noexcept {
    switch (piece.source) {
        case Source::Archive: return archive_.subspan(piece.offset, piece.length);
        case Source::Content: return content_.subspan(piece.offset, piece.length);
        case Source::New: break;
    }
    return new_bytes_.view().subspan(piece.offset, piece.length);
}

void RebuildPlan::write_to(std::span<std::uint8_t> out) const noexcept {
    assert(out.size() == output_size());
    std::span<std::uint8_t> rest = out;
    for (const Section& part : parts_) {
        for (const Piece& piece : part.pieces) {
            // memcpy rather than std::copy, which GCC 12 compiles here into a
            // loop of 16-byte moves: on large pieces the C library's copy, with
            // the widest moves and stores that bypass the cache, is faster.
            const ByteView bytes = bytes_of(piece);
            std::memcpy(rest.data(), bytes.data(), bytes.size());
            rest = rest.subspan(bytes.size());
        }
    }
    for (const Patch& patch : patches_) {
        const std::span<std::uint8_t> field = out.subspan(start_of(patch.part) + patch.at, 4);
        for (std::size_t i = 0; i < 4; ++i) {
            field[i] = static_cast<std::uint8_t>(patch.value >> (8 * i));
        }
    }
}

}  // namespace vantrel::zip
