// Apart from the other memory functions: the plug-in never grows a block,
// and a DLL that links no caller of this file imports no GlobalReAlloc.
#include <windows.h>

#include "common/fault.h"
#include "common/memory.h"

namespace oxtarn {

// GMEM_MOVEABLE lets a fixed block move; it stays fixed.
void* ResizeMemory(void* block, size_t size) {
  if (PlatformCallFails()) return nullptr;
  if (block == nullptr) return AllocateMemory(size);
  return GlobalReAlloc(block, size, GMEM_MOVEABLE);
}

}  // namespace oxtarn
