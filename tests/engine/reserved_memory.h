// Address space without memory behind it, for views of 4 GiB and more: a read
// of any byte that was not opened up faults, so a test on such a view also
// shows that the engine never looked at those bytes.
#pragma once

#if defined(_WIN32)
#include "crc32/windows_api.h"
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <span>

#include "bytes/byte_view.h"

namespace vantrel::testing {

// Reserved with mmap (PROT_NONE) on POSIX systems, VirtualAlloc (MEM_RESERVE) on
// Windows; opening a tail commits it read-write.
class ReservedMemory {
public:
    explicit ReservedMemory(std::size_t size) : size_(size), address_(reserve(size)) {}
    ~ReservedMemory() {
        if (ok()) release(address_, size_);
    }
    ReservedMemory(const ReservedMemory&) = delete;
    ReservedMemory& operator=(const ReservedMemory&) = delete;

    bool ok() const { return address_ != nullptr; }
    ByteView view() const { return {static_cast<const std::uint8_t*>(address_), size_}; }

    // Makes the last tail bytes (rounded out to whole pages) readable and
    // writable, and returns them.
    std::span<std::uint8_t> open_tail(std::size_t tail) {
        const std::size_t page = page_size();
        const std::size_t opened = (tail + page - 1) / page * page;
        auto* base = static_cast<std::uint8_t*>(address_);
        if (!open(base + size_ - opened, opened)) return {};
        return {base + size_ - tail, tail};
    }

private:
#if defined(_WIN32)
    static void* reserve(std::size_t size) {
        return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    }
    static void release(void* address, std::size_t) { VirtualFree(address, 0, MEM_RELEASE); }
    static bool open(void* address, std::size_t size) {
        return VirtualAlloc(address, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
    }
    static std::size_t page_size() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
    }
#else
    static void* reserve(std::size_t size) {
        void* address =
            mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return address == MAP_FAILED ? nullptr : address;
    }
    static void release(void* address, std::size_t size) { munmap(address, size); }
    static bool open(void* address, std::size_t size) {
        return mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
    }
    static std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
#endif

    std::size_t size_;
    void* address_;
};

}  // namespace vantrel::testing
