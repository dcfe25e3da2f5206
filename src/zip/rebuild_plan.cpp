#include "zip/rebuild_plan.h"

#include <algorithm>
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

std::uint64_t RebuildPlan::copied_prefix() const noexcept {
    std::uint64_t copied = 0;
    for (const Section& part : parts_) {
        for (const Piece& piece : part.pieces) {
            if (piece.source != Source::Archive || piece.offset != copied) return copied;
            copied += piece.length;
        }
    }
    return copied;
}

std::uint64_t RebuildPlan::kept_prefix() const noexcept {
    std::uint64_t kept = copied_prefix();
    for (const Patch& patch : patches_) kept = std::min(kept, patch_offset(patch));
    return kept;
}

void RebuildPlan::write_from(std::uint64_t start, std::span<std::uint8_t> out) const noexcept {
    assert(start <= output_size() && out.size() == output_size() - start);
    std::uint64_t at = 0;  // where the piece begins in the planned archive
    for (const Section& part : parts_) {
        for (const Piece& piece : part.pieces) {
            const std::uint64_t end = at + piece.length;
            if (end > start) {
                // memcpy rather than std::copy, which GCC 12 compiles here into
                // a loop of 16-byte moves: on large pieces the C library's copy,
                // with the widest moves and stores that bypass the cache, is
                // faster.
                const std::uint64_t skip = start > at ? start - at : 0;
                const ByteView bytes = bytes_of(piece).subspan(skip);
                std::memcpy(out.data() + (at + skip - start), bytes.data(), bytes.size());
            }
            at = end;
        }
    }
    for (const Patch& patch : patches_) {
        const std::uint64_t field = patch_offset(patch);
        for (std::uint64_t i = 0; i < 4; ++i) {
            if (field + i >= start) {
                out[field + i - start] = static_cast<std::uint8_t>(patch.value >> (8 * i));
            }
        }
    }
}

bool RebuildPlan::rewrites_in_place() const noexcept {
    if (output_size() != archive_.size()) return false;
    std::uint64_t at = 0;
    for (const Section& part : parts_) {
        for (const Piece& piece : part.pieces) {
            if (piece.source == Source::Archive && piece.offset != at) return false;
            at += piece.length;
        }
    }
    return true;
}

void RebuildPlan::write_changes_into(std::span<std::uint8_t> storage) const noexcept {
    assert(rewrites_in_place() && storage.size() == archive_.size());
    std::uint64_t at = 0;
    for (const Section& part : parts_) {
        for (const Piece& piece : part.pieces) {
            if (piece.source != Source::Archive) {
                // memmove: the content may be a view of storage itself.
                const ByteView bytes = bytes_of(piece);
                std::memmove(storage.data() + at, bytes.data(), bytes.size());
            }
            at += piece.length;
        }
    }
    for (const Patch& patch : patches_) {
        const std::span<std::uint8_t> field = storage.subspan(patch_offset(patch), 4);
        for (std::size_t i = 0; i < 4; ++i) {
            field[i] = static_cast<std::uint8_t>(patch.value >> (8 * i));
        }
    }
}

}  // namespace vantrel::zip
