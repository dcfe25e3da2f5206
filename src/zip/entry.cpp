#include "zip/entry.h"

namespace vantrel::zip {

Result<std::uint64_t> span_end(const ZipLayout& layout, std::size_t index) {
    const std::uint64_t start = layout.entries[index].local_header_offset;
    std::uint64_t end = layout.cd_offset;
    if (index + 1 < layout.entries.size()) {
        end = layout.entries[index + 1].local_header_offset;
        if (end > layout.cd_offset) return Error::CentralDirectoryOutOfRange;
    }
    if (end < start) return Error::CentralDirectoryOutOfRange;
    return end;
}

}  // namespace vantrel::zip
