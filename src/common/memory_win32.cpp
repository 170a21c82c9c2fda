#include <windows.h>

#include "common/fault.h"
#include "common/memory.h"

namespace oxtarn {

// The process heap hands large blocks to VirtualAlloc by itself, and a failed
// allocation returns null (no HEAP_GENERATE_EXCEPTIONS).
void* AllocateMemory(size_t size) {
  if (PlatformCallFails()) return nullptr;
  return HeapAlloc(GetProcessHeap(), 0, size);
}

void* ResizeMemory(void* block, size_t size) {
  if (PlatformCallFails()) return nullptr;
  if (block == nullptr) return AllocateMemory(size);
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void FreeMemory(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace oxtarn
