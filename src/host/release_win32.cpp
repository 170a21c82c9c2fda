#include <windows.h>

#include "host/host_stack.h"

namespace oxtarn {

// The installer allocates its entries with GlobalAlloc.
void ReleaseHostEntry(HostStackEntry* entry) { GlobalFree(entry); }

}  // namespace oxtarn
