#include "python/documents.h"

#include <cstdint>
#include <span>

#include "python/results.h"

namespace vantrel::python {

PyRef new_document(const binding::PlannedDocument& document) {
    return new_bytes_filled(document.output_size(),
                            [&document](std::span<std::uint8_t> out) { document.write_to(out); });
}

}  // namespace vantrel::python
