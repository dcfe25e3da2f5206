// A rebuilt archive as a plan: its exact length and the pieces it is made of,
// worked out (every check made) before a byte is written, then written once into
// storage of exactly that length, which the caller provides.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bytes/byte_view.h"
#include "zip/output_buffer.h"
#include "zip/records.h"

namespace vantrel::zip {

class RebuildPlan {
public:
    // The parts of the output, in this order: every byte up to the central
    // directory (the members), the central directory records, and what follows
    // them (the end record).
    enum class Part : std::uint8_t { Members, Records, End };

    // Borrows archive: it must outlive the plan, like any content added later.
    explicit RebuildPlan(ByteView archive) noexcept : archive_(archive) {}

    // The archive as it is, in the three parts that its layout gives: [0,
    // cd_offset), the records from cd_offset to where the last record read ends,
    // then whatever follows them.
    static RebuildPlan copy_of(ByteView archive, const ZipLayout& layout);

    std::uint64_t output_size() const noexcept;

    // Writes the planned archive into out, which holds exactly output_size()
    // bytes. Cannot fail: every check was made while planning.
    void write_to(std::span<std::uint8_t> out) const noexcept { write_from(0, out); }

    // How many leading bytes of the planned archive are the input's own bytes
    // at their own offsets, no patch over them: the prefix that a caller who
    // holds the input has already, at most output_size().
    std::uint64_t kept_prefix() const noexcept;
    // Writes the planned archive from offset start on into out, which holds
    // exactly output_size() - start bytes.
    void write_from(std::uint64_t start, std::span<std::uint8_t> out) const noexcept;

    // Whether the planned archive is as long as the input and each input byte
    // that it copies stays at its offset, so that writing the rest over the
    // input makes it.
    bool rewrites_in_place() const noexcept;
    // For a plan that rewrites_in_place: writes into storage, the input's own
    // bytes, the pieces that do not come from the input and the patches, and
    // nothing else. Content that lies in storage itself is moved as it was
    // when planned, provided that it overlaps no other written piece.
    void write_changes_into(std::span<std::uint8_t> storage) const noexcept;

    // The planned archive as the next rebuild reads it: its central directory
    // begins at the end of Members, its records fill Records.
    std::uint64_t size_of(Part part) const noexcept { return section(part).size; }
    // How many central directory records Records holds, as they were appended.
    std::uint64_t entry_count() const noexcept { return entry_count_; }

    // Appends to Members or End: input bytes, the content of a new member, or the
    // bytes that write(OutputBuffer&) puts down anew (a header, the end record).
    void copy_from_archive(Part part, std::uint64_t offset, std::uint64_t length);
    void copy_content(Part part, ByteView content);
    template <class Write>
    void write_new(Part part, Write&& write);

    // Appends to Records, counting what it appends: the count records that stand
    // at [offset, offset + length) in the input, or the one record that write
    // puts down anew.
    void copy_records_from_archive(std::uint64_t offset, std::uint64_t length, std::uint64_t count);
    template <class Write>
    void write_record(Write&& write);

    // Sets the 32-bit little-endian field at offset `at` within part to value,
    // over the bytes that the part's pieces put there.
    void patch_u32(Part part, std::uint64_t at, std::uint32_t value);

    // Empties a part, its patches (and for Records its count) included, so that
    // something else can take its place.
    void clear(Part part) noexcept;

private:
    enum class Source : std::uint8_t { Archive, Content, New };

    // length bytes of a source from offset on.
    struct Piece {
        Source source;
        std::uint64_t offset;
        std::uint64_t length;
    };

    struct Section {
        std::vector<Piece> pieces;
        std::uint64_t size = 0;
    };

    struct Patch {
        Part part;
        std::uint64_t at;
        std::uint32_t value;
    };

    void append(Part part, Piece piece);
    template <class Write>
    void append_new(Part part, Write&& write);
    ByteView bytes_of(const Piece& piece) const noexcept;
    // The leading pieces that copy input bytes to their own offsets, in bytes.
    std::uint64_t copied_prefix() const noexcept;
    std::uint64_t patch_offset(const Patch& patch) const noexcept {
        return start_of(patch.part) + patch.at;
    }
    std::uint64_t start_of(Part part) const noexcept;
    Section& section(Part part) noexcept { return parts_[static_cast<std::size_t>(part)]; }
    const Section& section(Part part) const noexcept {
        return parts_[static_cast<std::size_t>(part)];
    }

    ByteView archive_;
    ByteView content_;
    OutputBuffer new_bytes_;
    std::array<Section, 3> parts_;
    std::vector<Patch> patches_;
    std::uint64_t entry_count_ = 0;
};

template <class Write>
void RebuildPlan::write_new(Part part, Write&& write) {
    assert(part != Part::Records && "records are appended with write_record");
    append_new(part, std::forward<Write>(write));
}

template <class Write>
void RebuildPlan::write_record(Write&& write) {
    append_new(Part::Records, std::forward<Write>(write));
    ++entry_count_;
}

template <class Write>
void RebuildPlan::append_new(Part part, Write&& write) {
    const std::uint64_t start = new_bytes_.size();
    write(new_bytes_);
    append(part, Piece{Source::New, start, new_bytes_.size() - start});
}

}  // namespace vantrel::zip
