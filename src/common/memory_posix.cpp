#include <cstdlib>

#include "common/memory.h"

namespace oxtarn {

void* AllocateMemory(size_t size) { return std::malloc(size); }

void* ResizeMemory(void* block, size_t size) { return std::realloc(block, size); }

void FreeMemory(void* block) { std::free(block); }

}  // namespace oxtarn
