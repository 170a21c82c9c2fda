#include "text/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace oxtarn {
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
constexpr uint32_t kBitOsxsave = 1u << 27;  // the OS set CR4.OSXSAVE: xgetbv may be used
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

// The state components XCR0 says the operating system saves.
constexpr uint64_t kXcr0XmmYmm = 0x6;      // SSE and AVX state
constexpr uint64_t kXcr0OpmaskZmm = 0xE0;  // opmask, upper halves of ZMM0-15, ZMM16-31

constexpr bool HasAll(uint64_t bits, uint64_t wanted) { return (bits & wanted) == wanted; }

}  // namespace

// Each kernel also needs what the one below it needs: its files are built
// with those instruction sets too.
uint32_t CpuFeaturesOf(const CpuWords& w) {
  uint32_t features = 0;
  if (!HasAll(w.leaf1Edx, kBitSse2)) return features;
  features |= kCpuSse2;
  if (HasAll(w.leaf1Ecx, kBitPclmul)) features |= kCpuPclmul;
  if (!HasAll(w.leaf1Ecx, kBitSsse3 | kBitPopcnt)) return features;
  features |= kCpuSsse3;
  // The SHA extensions work on XMM registers, which every x86 OS saves.
  if (HasAll(w.leaf1Ecx, kBitSse41) && HasAll(w.leaf7Ebx, kBitSha)) features |= kCpuSha;

  // The processor has AVX, and the OS saves the YMM registers' upper halves:
  // without that a thread switch would lose them.
  const bool ymmSaved = HasAll(w.leaf1Ecx, kBitOsxsave | kBitAvx) && HasAll(w.xcr0, kXcr0XmmYmm);
  if (!ymmSaved || !HasAll(w.leaf7Ebx, kBitAvx2 | kBitBmi1 | kBitBmi2)) return features;
  features |= kCpuAvx2;
  if (HasAll(w.leaf7Ebx, kBitAvx512F | kBitAvx512Bw) &&
      HasAll(w.leaf7Ecx, kBitAvx512Vbmi | kBitAvx512Vbmi2) && HasAll(w.xcr0, kXcr0OpmaskZmm)) {
    features |= kCpuAvx512;
  }
  return features;
}

#if defined(__x86_64__) || defined(__i386__)

uint32_t DetectCpuFeatures() {
  CpuWords words;
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  words.leaf1Ecx = ecx;
  words.leaf1Edx = edx;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    words.leaf7Ebx = ebx;
    words.leaf7Ecx = ecx;
    words.leaf7Edx = edx;
  }
  // xgetbv faults unless the OS has enabled it.
  if (HasAll(words.leaf1Ecx, kBitOsxsave)) {
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    words.xcr0 = (static_cast<uint64_t>(high) << 32) | low;
  }
  return CpuFeaturesOf(words);
}

#else

uint32_t DetectCpuFeatures() { return 0; }

#endif

}  // namespace oxtarn
