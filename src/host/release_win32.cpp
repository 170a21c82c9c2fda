#include <windows.h>

#include "host/host_stack.h"

namespace oxtarn {

// The installer allocates its entries with GlobalAlloc.
void ReleaseHostEntry(HostStackEntry* entry) { GlobalFree(entry); }

HostStackEntry* AllocateHostEntry(size_t size) {
  return static_cast<HostStackEntry*>(GlobalAlloc(GPTR, size));
}

}  // namespace oxtarn
