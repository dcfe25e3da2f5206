/*
 * Gives the plan the storage of a new bytes object to write its output into, either whole or as a
 * kept count and the tail after it.
 */
#include "python/documents.h"

#include <cstdint>
#include <span>
#include <utility>

#include "python/results.h"

namespace vantrel::python {

PyRef new_document(const binding::PlannedDocument& document) {
    return new_bytes_filled(document.output_size(),
                            [&document](std::span<std::uint8_t> out) { document.write_to(out); });
}

PyRef new_kept_and_tail(const binding::PlannedDocument& document) {
    const std::uint64_t kept = document.kept();
    const std::uint64_t tail_size = document.output_size() - kept;
    // new_bytes_filled needs at least one byte, so an empty tail goes through new_bytes: output
    // 100 with 100 kept leaves 0, with 60 kept leaves 40.
    PyRef tail = tail_size == 0
                     ? new_bytes({})
                     : new_bytes_filled(tail_size, [&document](std::span<std::uint8_t> out) {
                           document.write_tail_to(out);
                       });
    return new_tuple(new_int(kept), std::move(tail));
}

}  // namespace vantrel::python
