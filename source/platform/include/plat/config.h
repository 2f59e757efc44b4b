// Backend selection and storage sizes for records that callers embed.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define PLAT_WINDOWS 1
#else
#define PLAT_POSIX 1
#endif

namespace plat {
// Longest path the library builds or accepts in a fixed buffer.
inline constexpr size_t kMaxPath = 260;

// A wait without a time limit.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// Storage that a caller-embedded record reserves for an in-process recursive mutex.
#if defined(PLAT_POSIX)
inline constexpr size_t kLockBytes = 48;
inline constexpr size_t kLockAlign = 8;
#endif
}  // namespace plat
