// Memory from the platform: the C heap natively, the process heap on Windows.
// Every function reports failure by a null pointer; none of them aborts.
#pragma once

#include <cstddef>

namespace oxtarn {

void* AllocateMemory(size_t size);
// Grows or shrinks a block; on failure the old block stays valid and owned.
void* ResizeMemory(void* block, size_t size);
void FreeMemory(void* block);

}  // namespace oxtarn
