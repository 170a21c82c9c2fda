// A seam for tests: makes the n-th call into the platform (open, read,
// write, close, allocate, remove, size or position query, starting a thread)
// fail, so that every way out of a call can be walked. Off unless a test arms
// it; costs one compare per platform call.
#pragma once

#include <cstdint>

namespace oxtarn {

struct PlatformFaults {
  uint64_t calls;    // platform calls made since the last reset
  uint64_t failAt;   // the call that fails (1 = the next one); 0: none
};

extern PlatformFaults g_platformFaults;

// Counts a platform call; true when this one is to fail.
inline bool PlatformCallFails() {
  ++g_platformFaults.calls;
  return g_platformFaults.calls == g_platformFaults.failAt;
}

// Resets the count and arms the `n`-th call from now (0: disarms).
inline void FailPlatformCall(uint64_t n) {
  g_platformFaults.calls = 0;
  g_platformFaults.failAt = n;
}

}  // namespace oxtarn
