// macOS reports CPU features through sysctl's hw.optional names.
#pragma once

#if defined(__APPLE__)

#include <sys/sysctl.h>

#include <cstddef>

namespace vantrel::crc32 {

// Whether the kernel has the flag and it is set; a missing name means no.
inline bool apple_hw_optional(const char* name) noexcept {
    int value = 0;
    std::size_t size = sizeof value;
    return sysctlbyname(name, &value, &size, nullptr, 0) == 0 && value != 0;
}

}  // namespace vantrel::crc32

#endif
