// Bounds-checked little-endian access to an input: the only place where the engine
// turns offsets taken from an archive into reads.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>

#include "zip/byte_view.h"

namespace vantrel::zip {

// A field-sized window over the input. Its reads assume the window was checked to
// hold the field; ByteReader::window is the only way to get one.
class Window {
public:
    explicit Window(ByteView bytes) : bytes_(bytes) {}

    std::uint16_t u16(std::uint64_t at) const {
        assert(at + 2 <= bytes_.size());
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::uint32_t u32(std::uint64_t at) const {
        assert(at + 4 <= bytes_.size());
        return static_cast<std::uint32_t>(bytes_[at]) |
               static_cast<std::uint32_t>(bytes_[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes_[at + 2]) << 16 |
               static_cast<std::uint32_t>(bytes_[at + 3]) << 24;
    }
    std::uint64_t u64(std::uint64_t at) const {
        return static_cast<std::uint64_t>(u32(at)) | static_cast<std::uint64_t>(u32(at + 4)) << 32;
    }
    ByteView bytes() const { return bytes_; }

private:
    ByteView bytes_;
};

class ByteReader {
public:
    explicit ByteReader(ByteView input) : input_(input) {}

    std::uint64_t size() const { return input_.size(); }

    // Whether [offset, offset + length) lies inside the input; never overflows.
    bool contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size() && length <= size() - offset;
    }

    // The length bytes at offset, or nothing when they do not lie wholly inside.
    std::optional<Window> window(std::uint64_t offset, std::uint64_t length) const {
        if (!contains(offset, length)) return std::nullopt;
        return Window(input_.subspan(offset, length));
    }

private:
    ByteView input_;
};

}  // namespace vantrel::zip
