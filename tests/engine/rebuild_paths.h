// The two ways of embedding and removing a manifest, as comparable outcomes: the
// single-write plans that the module uses, and the reference rebuilds, which
// write removal's document and then insert into it. For tests and differential
// fuzzing.
#pragma once

#include <cstdint>
#include <ostream>
#include <variant>
#include <vector>

#include "binding/manifest.h"
#include "error/error.h"
#include "reference_rebuilds.h"

namespace vantrel::testing {

// The bytes of a rebuilt document, or the Error that refused it.
struct RebuildOutcome {
    std::variant<std::vector<std::uint8_t>, Error> value;

    bool operator==(const RebuildOutcome&) const = default;
};

// An Error's message, or the document's length and FNV-1a hash, so that two
// different documents of one length print differently.
inline std::ostream& operator<<(std::ostream& out, const RebuildOutcome& outcome) {
    if (const auto* error = std::get_if<Error>(&outcome.value)) return out << message(*error);
    const std::vector<std::uint8_t>& bytes = std::get<0>(outcome.value);
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3;
    return out << bytes.size() << " bytes, FNV-1a " << std::hex << hash << std::dec;
}

// Writes a plan the way the module does: into storage of exactly its size.
inline RebuildOutcome written_in_place(const Result<binding::PlannedDocument>& plan) {
    if (!plan) return {plan.error()};
    std::vector<std::uint8_t> out(plan->output_size());
    plan->write_to(out);
    return {std::move(out)};
}

inline RebuildOutcome outcome_of(const Result<zip::Written>& buffer) {
    if (!buffer) return {buffer.error()};
    const ByteView bytes = buffer->view();
    return {std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// embed_manifest as the module runs it: one plan, written once.
inline RebuildOutcome single_write_embed(ByteView document, ByteView store) {
    return written_in_place(binding::plan_embed_manifest(document, store));
}

// Removal, then insertion into the document that removal wrote.
inline RebuildOutcome two_step_embed(ByteView document, ByteView store) {
    const auto without_manifest = zip::remove_zip_entry(document, binding::MANIFEST_PATH);
    if (!without_manifest) return {without_manifest.error()};
    return outcome_of(
        zip::insert_zip_entry(without_manifest->view(), binding::MANIFEST_PATH, store));
}

inline RebuildOutcome single_write_remove(ByteView document) {
    return written_in_place(binding::plan_remove_manifest(document));
}

inline RebuildOutcome reference_remove(ByteView document) {
    return outcome_of(zip::remove_zip_entry(document, binding::MANIFEST_PATH));
}

}  // namespace vantrel::testing
