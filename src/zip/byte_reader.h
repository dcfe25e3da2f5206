// Bounds-checked access to an input: the only place where the engine turns
// offsets taken from an archive into reads.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>

#include "bytes/byte_view.h"

namespace vantrel::zip {

// Bytes of the input that were checked to lie inside it; ByteReader::window is
// the only way to get one.
class Window {
public:
    explicit Window(ByteView bytes) : bytes_(bytes) {}

    ByteView bytes() const { return bytes_; }

private:
    ByteView bytes_;
};

// Reads a window's little-endian fields one after another from its start. The
// caller asked for a window that holds them all.
class FieldReader {
public:
    explicit FieldReader(Window window) : bytes_(window.bytes()) {}

    std::uint16_t u16() { return static_cast<std::uint16_t>(next(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(next(4)); }
    std::uint64_t u64() { return next(8); }

    std::uint64_t read() const { return read_; }

private:
    std::uint64_t next(std::uint64_t width) {
        assert(width <= bytes_.size() - read_);
        std::uint64_t value = 0;
        for (std::uint64_t i = width; i-- > 0;) value = value << 8 | bytes_[read_ + i];
        read_ += width;
        return value;
    }

    ByteView bytes_;
    std::uint64_t read_ = 0;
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
