// Fresh memory for a large result, made ready before it is written. A result of
// hundreds of MiB is mostly new pages, and faulting those in (the kernel zeroes
// each one) costs several times what the copy into them does. One thread pays
// for that page by page; several threads, each faulting in its own share of the
// pages first, pay it side by side. The bytes written afterwards are the same on
// every path: only when the pages arrive changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel::memory {

// Whether a result of size bytes is large enough for prepare_for_writing to
// have anything to do on this system; false on systems it was not measured on.
bool may_pay(std::size_t size) noexcept;

// Into how many shares, one per thread, fault_in splits storage: 0 where that
// does not pay, where the writer faults the pages in as it goes. It does not pay
// for small storage, on a single CPU, or when the kernel reports most of the
// pages resident already (memory that the allocator handed out before).
unsigned fault_in_shares(std::span<const std::uint8_t> storage) noexcept;

// Writes a zero into every 4 KiB of storage, in shares equal parts, each but the
// first on a thread of its own; shares 0 does nothing. Whatever storage held is
// lost, so it must come before the real write, never after. A thread that cannot
// be started leaves its share to the calling thread. Returns once every page has
// been touched.
void fault_in(std::span<std::uint8_t> storage, unsigned shares) noexcept;

// fault_in with the shares that pay for storage.
inline void prepare_for_writing(std::span<std::uint8_t> storage) noexcept {
    fault_in(storage, fault_in_shares(storage));
}

}  // namespace vantrel::memory
