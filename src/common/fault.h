// A seam for tests: makes the n-th call into the platform (open, read,
// write, flush, close, allocate, size or position query, starting a thread)
// fail, so that every way out of a call can be walked. The call runs first
// and its result is then taken as a failure, its effect undone where the
// system would have had none (an open's descriptor is closed); a call whose
// effect cannot be undone honestly, such as a rename, is not counted. Off
// unless a test arms it; costs one compare per platform call.
#pragma once

#include <cstdint>

namespace oxtarn {

struct PlatformFaults {
  uint64_t calls;       // platform calls made since the last reset
  uint64_t failAt;      // the call that fails (1 = the next one); 0: none
  bool noUnnamedFiles;  // POSIX: behave as a file system without O_TMPFILE
  // Windows: the rename by handle answers this error instead of being made
  // (a rename is whole or not at all); 0: it is made. Not counted.
  uint32_t renameAnswer;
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
