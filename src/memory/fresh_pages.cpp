#include "memory/fresh_pages.h"

#include <algorithm>
#include <array>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vantrel::memory {
namespace {

// The smallest page of the systems the module runs on; on larger pages some
// writes land on a page already touched, which costs little.
constexpr std::size_t kPageStep = 4096;

void touch(std::uint8_t* begin, std::uint8_t* end) noexcept {
    // volatile, so that the compiler keeps writes that look redundant.
    for (volatile std::uint8_t* page = begin; page < end; page += kPageStep) *page = 0;
}

#if defined(__linux__)
// Below this a result is so few pages that starting threads costs about what
// faulting them in one by one does.
constexpr std::size_t kSmallestPrepared = 4u << 20;
// Each thread gets at least this many fresh bytes; more than this many threads
// brought nothing measurable, the kernel's page allocator being the limit then.
constexpr std::size_t kSmallestShare = 1u << 20;
constexpr unsigned kMostShares = 8;

// The CPUs this process may run on, which a container or taskset may narrow
// below the machine's count.
unsigned usable_cpus() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// How many bytes of storage lie on pages that are not resident yet, as mincore
// reports them; all of them when the kernel gives no answer.
std::size_t fresh_bytes(std::span<const std::uint8_t> storage) noexcept {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return storage.size();
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
    const std::uintptr_t first = address & ~(page - 1);
    const std::uintptr_t end = address + storage.size();
    std::array<unsigned char, 1024> resident{};
    std::size_t fresh_pages = 0;
    for (std::uintptr_t at = first; at < end;) {
        const std::size_t pages =
            std::min<std::size_t>(resident.size(), (end - at + page - 1) / page);
        if (mincore(reinterpret_cast<void*>(at), pages * page, resident.data()) != 0) {
            return storage.size();
        }
        for (std::size_t i = 0; i < pages; ++i) {
            if ((resident[i] & 1u) == 0) ++fresh_pages;
        }
        at += pages * page;
    }
    return std::min(storage.size(), fresh_pages * page);
}
#endif

}  // namespace

bool may_pay(std::size_t size) noexcept {
#if defined(__linux__)
    return size >= kSmallestPrepared;
#else
    // Measured on Linux only; elsewhere the writer faults the pages in itself.
    (void)size;
    return false;
#endif
}

unsigned fault_in_shares(std::span<const std::uint8_t> storage) noexcept {
    if (!may_pay(storage.size())) return 0;
#if defined(__linux__)
    const std::size_t fresh = fresh_bytes(storage);
    if (fresh < kSmallestPrepared) return 0;
    const auto by_size =
        static_cast<unsigned>(std::min<std::size_t>(fresh / kSmallestShare, kMostShares));
    const unsigned shares = std::min(by_size, usable_cpus());
    return shares >= 2 ? shares : 0;
#else
    return 0;
#endif
}

void fault_in(std::span<std::uint8_t> storage, unsigned shares) noexcept {
    if (shares == 0 || storage.empty()) return;
    std::uint8_t* const begin = storage.data();
    // Shares are whole multiples of the page step, so that no two threads touch
    // the same byte; the last share takes what remains.
    const std::size_t pages = (storage.size() + kPageStep - 1) / kPageStep;
    const std::size_t share = (pages + shares - 1) / shares * kPageStep;
    auto share_bounds = [&](unsigned index) {
        const std::size_t from = std::min(storage.size(), std::size_t{index} * share);
        const std::size_t to = std::min(storage.size(), from + share);
        return std::pair{begin + from, begin + to};
    };

    std::vector<std::thread> helpers;
    unsigned started_up_to = 1;  // shares [1, started_up_to) run on helpers
    try {
        helpers.reserve(shares - 1);
        for (; started_up_to < shares; ++started_up_to) {
            const auto [from, to] = share_bounds(started_up_to);
            if (from == to) break;
            helpers.emplace_back(touch, from, to);
        }
    } catch (const std::exception&) {
        // No memory or no thread to be had: the shares not started stay here.
    }
    const auto [own_from, own_to] = share_bounds(0);
    touch(own_from, own_to);
    for (unsigned index = started_up_to; index < shares; ++index) {
        const auto [from, to] = share_bounds(index);
        touch(from, to);
    }
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace vantrel::memory
