#include <windows.h>

#include "common/fault.h"
#include "common/memory.h"

namespace oxtarn {

// Fixed global memory is the process heap's (large blocks go to VirtualAlloc
// by themselves), through the functions the installer's stack needs anyway:
// three imports fewer than the heap's own. A failed allocation returns null.
void* AllocateMemory(size_t size) {
  if (PlatformCallFails()) return nullptr;
  return GlobalAlloc(GMEM_FIXED, size);
}

// GMEM_MOVEABLE lets a fixed block move; it stays fixed.
void* ResizeMemory(void* block, size_t size) {
  if (PlatformCallFails()) return nullptr;
  if (block == nullptr) return AllocateMemory(size);
  return GlobalReAlloc(block, size, GMEM_MOVEABLE);
}

void FreeMemory(void* block) {
  if (block != nullptr) GlobalFree(block);
}

}  // namespace oxtarn
