// Address space for content that must never be read: any read faults.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "zip/byte_view.h"

namespace vantrel::testing {

// Reserves pages with mmap and PROT_NONE for as long as the object lives; callers check ok()
// first, and views must not outlive the object.
class UnreadableContent {
public:
    explicit UnreadableContent(std::size_t size) : size_(size) {
        address_ =
            mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~UnreadableContent() {
        if (address_ != MAP_FAILED) munmap(address_, size_);
    }
    // A copy would unmap the same range a second time.
    UnreadableContent(const UnreadableContent&) = delete;
    UnreadableContent& operator=(const UnreadableContent&) = delete;

    // A failed mmap returns MAP_FAILED, not null.
    bool ok() const { return address_ != MAP_FAILED; }
    ByteView view() const { return {static_cast<const std::uint8_t*>(address_), size_}; }

private:
    std::size_t size_;
    void* address_;
};

}  // namespace vantrel::testing
