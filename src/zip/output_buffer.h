// A growable byte array with little-endian appends, the writing counterpart of
// ByteReader: it holds the headers and records that a rebuild plan writes anew,
// and the archive that insert_zip_entry and remove_zip_entry return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

    // Appends length bytes for the caller to write through the span returned,
    // which stays valid until the next append.
    std::span<std::uint8_t> extend(std::uint64_t length) {
        const std::size_t start = bytes_.size();
        bytes_.resize(start + static_cast<std::size_t>(length));
        return std::span<std::uint8_t>(bytes_).subspan(start);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vantrel::zip
