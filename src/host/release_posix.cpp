#include <cstdlib>

#include "host/host_stack.h"

namespace oxtarn {

// Natively the stack is built by tests and the `oxtarn call` command with malloc.
void ReleaseHostEntry(HostStackEntry* entry) { std::free(entry); }

HostStackEntry* AllocateHostEntry(size_t size) { return static_cast<HostStackEntry*>(std::calloc(1, size)); }

}  // namespace oxtarn
