// A growable byte array with little-endian appends, the writing counterpart of
// FieldReader: it holds the headers and records that a rebuild plan writes anew.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bytes/byte_view.h"

namespace vantrel::zip {

class OutputBuffer {
public:
    std::uint64_t size() const noexcept { return bytes_.size(); }
    ByteView view() const noexcept { return bytes_; }

    void put_u16(std::uint16_t value) {
        bytes_.push_back(static_cast<std::uint8_t>(value));
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void put_u32(std::uint32_t value) {
        put_u16(static_cast<std::uint16_t>(value));
        put_u16(static_cast<std::uint16_t>(value >> 16));
    }
    void put_bytes(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    void put_bytes(std::string_view bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vantrel::zip
