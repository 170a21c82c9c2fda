#include "text/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace oxtarn {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The feature bits cpuid reports (Intel SDM, volume 2, CPUID), named after
// cpuid.h's bit_ macros.
// Leaf 1, EDX:
constexpr uint32_t kBitSse2 = 1u << 26;
// Leaf 1, ECX:
constexpr uint32_t kBitPclmul = 1u << 1;
constexpr uint32_t kBitSsse3 = 1u << 9;
constexpr uint32_t kBitSse41 = 1u << 19;
constexpr uint32_t kBitPopcnt = 1u << 23;
constexpr uint32_t kBitOsxsave = 1u << 27;  // xgetbv may be used
constexpr uint32_t kBitAvx = 1u << 28;
// Leaf 7, subleaf 0, EBX:
constexpr uint32_t kBitBmi1 = 1u << 3;
constexpr uint32_t kBitAvx2 = 1u << 5;
constexpr uint32_t kBitBmi2 = 1u << 8;
constexpr uint32_t kBitAvx512F = 1u << 16;
constexpr uint32_t kBitSha = 1u << 29;
constexpr uint32_t kBitAvx512Bw = 1u << 30;
// Leaf 7, subleaf 0, ECX:
constexpr uint32_t kBitAvx512Vbmi = 1u << 1;
constexpr uint32_t kBitAvx512Vbmi2 = 1u << 6;

// The state components XCR0 says the operating system saves on a context
// switch.
constexpr uint64_t kXcr0XmmYmm = 0x6;      // SSE and AVX state
constexpr uint64_t kXcr0OpmaskZmm = 0xE0;  // opmask, upper halves of ZMM0-15, ZMM16-31

uint64_t ReadExtendedControlRegister() {
  uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<uint64_t>(high) << 32) | low;
}

constexpr bool HasAll(uint64_t bits, uint64_t wanted) { return (bits & wanted) == wanted; }

}  // namespace

uint32_t DetectCpuFeatures() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  uint32_t features = 0;
  if (HasAll(edx, kBitSse2)) features |= kCpuSse2;
  if (HasAll(ecx, kBitSsse3 | kBitPopcnt) && (features & kCpuSse2)) features |= kCpuSsse3;
  if (HasAll(ecx, kBitPclmul) && (features & kCpuSse2)) features |= kCpuPclmul;
  const bool sse41 = HasAll(ecx, kBitSse41) && (features & kCpuSsse3);
  const bool avx = HasAll(ecx, kBitOsxsave | kBitAvx) && (features & kCpuSsse3);

  unsigned leaf7b = 0, leaf7c = 0, leaf7d = 0, maxLeaf = __get_cpuid_max(0, nullptr);
  if (maxLeaf < 7) return features;
  __cpuid_count(7, 0, eax, leaf7b, leaf7c, leaf7d);
  // The SHA extensions work on XMM registers, which every x86 OS saves.
  if (sse41 && HasAll(leaf7b, kBitSha)) features |= kCpuSha;

  if (!avx) return features;
  const uint64_t saved = ReadExtendedControlRegister();
  if (!HasAll(saved, kXcr0XmmYmm)) return features;
  if (!HasAll(leaf7b, kBitAvx2 | kBitBmi1 | kBitBmi2)) return features;
  features |= kCpuAvx2;
  if (HasAll(leaf7b, kBitAvx512F | kBitAvx512Bw) && HasAll(leaf7c, kBitAvx512Vbmi | kBitAvx512Vbmi2) &&
      HasAll(saved, kXcr0OpmaskZmm)) {
    features |= kCpuAvx512;
  }
  return features;
}

#else

uint32_t DetectCpuFeatures() { return 0; }

#endif

}  // namespace oxtarn
