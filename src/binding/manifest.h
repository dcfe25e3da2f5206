// Manifest store operations: the module's functions in terms of the engine, on byte
// views and engine values only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes/byte_view.h"
#include "error/result.h"
#include "zip/entry.h"
#include "zip/layout.h"
#include "zip/rebuild_plan.h"

namespace vantrel::binding {

// Where a ZIP-based document carries its C2PA Manifest Store. Compared byte for
// byte: no case folding, no path clean-up.
inline constexpr std::string_view MANIFEST_PATH = "META-INF/content_credential.c2pa";

Result<ByteRange> central_directory_range(ByteView document);

// The manifest read outcome: an Error, absent, or a view of the first manifest
// member's stored data (possibly empty).
Result<zip::EntryContent> read_manifest(ByteView document);

// The transport-level report of verify; an Error only clears is_valid_zip.
struct StructuralReport {
    bool has_manifest;
    std::uint64_t manifest_len;
    bool is_valid_zip;
};

StructuralReport verify(ByteView document);

// A member covered by the collection hash: its name and its data range.
using Member = NamedRange;

// Every member but those named MANIFEST_PATH, in local-header order. Every entry's
// data range is checked first, the manifest members' included.
Result<std::vector<Member>> collection_members(ByteView document);

// A rebuilt document before it is written: its exact size, and the one write
// that puts it into storage of that size. It borrows the views it was planned
// from.
class PlannedDocument {
public:
    explicit PlannedDocument(zip::RebuildPlan plan) noexcept : plan_(std::move(plan)) {}

    std::uint64_t output_size() const noexcept { return plan_.output_size(); }

    // out holds exactly output_size() bytes. Cannot fail: every check was made while planning.
    void write_to(std::span<std::uint8_t> out) const noexcept { plan_.write_to(out); }

    // The document as the input's first kept() bytes, which it keeps as they
    // are, followed by a tail of output_size() - kept() bytes, which
    // write_tail_to writes into out.
    std::uint64_t kept() const noexcept { return plan_.kept_prefix(); }
    void write_tail_to(std::span<std::uint8_t> out) const noexcept {
        plan_.write_from(kept(), out);
    }

    // Whether the document is the input with some bytes changed in place, and
    // the writing of those changes alone over storage that holds the input.
    bool rewrites_in_place() const noexcept { return plan_.rewrites_in_place(); }
    void write_changes_into(std::span<std::uint8_t> storage) const noexcept {
        plan_.write_changes_into(storage);
    }

private:
    zip::RebuildPlan plan_;
};

// The document with manifest_store as its one manifest member: every manifest
// member is removed, then one stored member holding the store is appended. It
// writes the bytes, or fails with the Error, of removal written out and then
// insertion into that document, without ever writing the document between the
// two.
Result<PlannedDocument> plan_embed_manifest(ByteView document, ByteView manifest_store);

// The document without any manifest member; an exact copy when it has none.
Result<PlannedDocument> plan_remove_manifest(ByteView document);

}  // namespace vantrel::binding
