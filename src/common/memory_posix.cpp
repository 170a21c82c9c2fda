#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "common/fault.h"
#include "common/memory.h"

namespace oxtarn {
namespace {

// A whole input is one large block that is touched once from end to end.
// Backing it with huge pages turns hundreds of thousands of page faults into
// hundreds, which is most of the time a fresh buffer costs.
constexpr size_t kHugeAdviceFrom = size_t(8) << 20;

void AdviseHugePages(void* block, size_t size) {
#if defined(MADV_HUGEPAGE)
  if (block == nullptr || size < kHugeAdviceFrom) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace

// The fault seam takes an allocation that ran as failed, giving the block
// back: the failure a full address space gives.
void* AllocateMemory(size_t size) {
  void* block = std::malloc(size);
  if (PlatformCallFails()) {
    std::free(block);
    return nullptr;
  }
  AdviseHugePages(block, size);
  return block;
}

// A resize that ran may have moved the block and freed the old one, which no
// failure leaves behind: the seam fails it before it runs.
void* ResizeMemory(void* block, size_t size) {
  if (PlatformCallFails()) return nullptr;
  void* resized = std::realloc(block, size);
  AdviseHugePages(resized, size);
  return resized;
}

void FreeMemory(void* block) { std::free(block); }

}  // namespace oxtarn
