// The archive that a rebuild writes: a growable byte array with little-endian
// appends, the writing counterpart of ByteReader.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zip/byte_view.h"
#include "zip/records.h"

namespace vantrel::zip {

// Whether value fits a 16-bit or 32-bit field. Test before narrowing.
constexpr bool fits_u16(std::uint64_t value) noexcept { return value <= 0xFFFF; }
constexpr bool fits_u32(std::uint64_t value) noexcept { return value <= 0xFFFFFFFF; }

// Whether value fits its field and is not the ZIP64 marker: readers take a count
// of 0xFFFF, or an offset or size of 0xFFFFFFFF, as a pointer to a ZIP64 record,
// so a value that merely fits would still be read back wrongly.
constexpr bool writable_u16(std::uint64_t value) noexcept { return value < kZip64Marker16; }
constexpr bool writable_u32(std::uint64_t value) noexcept { return value < kZip64Marker32; }

class OutputBuffer {
public:
    void reserve(std::uint64_t capacity) { bytes_.reserve(static_cast<std::size_t>(capacity)); }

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

    // Overwrites four bytes already written, at offset at.
    void set_u32(std::uint64_t at, std::uint32_t value) {
        assert(at <= size() && 4 <= size() - at);
        const auto i = static_cast<std::size_t>(at);
        bytes_[i] = static_cast<std::uint8_t>(value);
        bytes_[i + 1] = static_cast<std::uint8_t>(value >> 8);
        bytes_[i + 2] = static_cast<std::uint8_t>(value >> 16);
        bytes_[i + 3] = static_cast<std::uint8_t>(value >> 24);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vantrel::zip
