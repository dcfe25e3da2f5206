// Bounds-checked access to an input: the only place where the engine turns
// offsets taken from an archive into reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "bytes/byte_view.h"

namespace vantrel::zip {

// N bytes of the input, the length in the type, as a record's fixed part is.
template <std::size_t N>
using FixedView = std::span<const std::uint8_t, N>;

// Reads the little-endian fields of a fixed-length view by their offsets. Offset
// and width are template arguments, like the view's length, so a field that
// would reach past the view does not compile (subspan<At, Width>), and no
// bounds are left to test at run time.
template <std::size_t N>
class FixedFields {
public:
    constexpr explicit FixedFields(FixedView<N> bytes) noexcept : bytes_(bytes) {}

    template <std::size_t At>
    constexpr std::uint16_t u16() const noexcept {
        return static_cast<std::uint16_t>(field<At, 2>());
    }
    template <std::size_t At>
    constexpr std::uint32_t u32() const noexcept {
        return static_cast<std::uint32_t>(field<At, 4>());
    }
    template <std::size_t At>
    constexpr std::uint64_t u64() const noexcept {
        return field<At, 8>();
    }

    // The Length bytes at At, a run of fields of their own.
    template <std::size_t At, std::size_t Length>
    constexpr FixedView<Length> part() const noexcept {
        return bytes_.template subspan<At, Length>();
    }

private:
    template <std::size_t At, std::size_t Width>
    constexpr std::uint64_t field() const noexcept {
        const FixedView<Width> bytes = part<At, Width>();
        std::uint64_t value = 0;
        for (std::size_t i = Width; i-- > 0;) value = value << 8 | bytes[i];
        return value;
    }

    FixedView<N> bytes_;
};

class ByteReader {
public:
    explicit ByteReader(ByteView input) : input_(input) {}

    std::uint64_t size() const { return input_.size(); }

    // Whether [offset, offset + length) lies inside the input; never overflows.
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size() && length <= size() - offset;
    }

    // The N bytes at offset, or nothing when they do not lie wholly inside.
    template <std::size_t N>
    std::optional<FixedView<N>> fixed(std::uint64_t offset) const {
        if (!contains(offset, N)) return std::nullopt;
        return input_.subspan(offset).template first<N>();
    }

    // The length bytes at offset, or nothing when they do not lie wholly inside.
    std::optional<ByteView> window(std::uint64_t offset, std::uint64_t length) const {
        if (!contains(offset, length)) return std::nullopt;
        return input_.subspan(offset, length);
    }

private:
    ByteView input_;
};

}  // namespace vantrel::zip
