// Address space without memory behind it, for views of 4 GiB and more: a read
// of any byte that was not opened up faults, so a test on such a view also
// shows that the engine never looked at those bytes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "zip/byte_view.h"

namespace vantrel::testing {

class ReservedMemory {
public:
    explicit ReservedMemory(std::size_t size) : size_(size) {
        address_ = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~ReservedMemory() {
        if (ok()) munmap(address_, size_);
    }
    ReservedMemory(const ReservedMemory&) = delete;
    ReservedMemory& operator=(const ReservedMemory&) = delete;

    bool ok() const { return address_ != MAP_FAILED; }
    ByteView view() const { return {static_cast<const std::uint8_t*>(address_), size_}; }

    // Makes the last tail bytes (rounded out to whole pages) readable and
    // writable, and returns them.
    std::span<std::uint8_t> open_tail(std::size_t tail) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t opened = (tail + page - 1) / page * page;
        auto* base = static_cast<std::uint8_t*>(address_);
        if (mprotect(base + size_ - opened, opened, PROT_READ | PROT_WRITE) != 0) return {};
        return {base + size_ - tail, tail};
    }

private:
    std::size_t size_;
    void* address_;
};

}  // namespace vantrel::testing
