#include "text/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace oxtarn {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The register state the operating system saves on a context switch.
uint64_t ReadExtendedControlRegister() {
  uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<uint64_t>(high) << 32) | low;
}

constexpr bool HasAll(uint32_t bits, uint32_t wanted) { return (bits & wanted) == wanted; }

}  // namespace

uint32_t DetectCpuFeatures() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  uint32_t features = 0;
  const bool popcnt = HasAll(ecx, 1u << 23);
  if (HasAll(edx, 1u << 26)) features |= kCpuSse2;
  if (HasAll(ecx, 1u << 9) && popcnt && (features & kCpuSse2)) features |= kCpuSsse3;

  const bool osxsave = HasAll(ecx, (1u << 27) | (1u << 28));  // OSXSAVE, AVX
  if (!osxsave || !(features & kCpuSsse3)) return features;
  const uint64_t saved = ReadExtendedControlRegister();
  if ((saved & 0x6) != 0x6) return features;  // XMM and YMM state

  unsigned leaf7b = 0, leaf7c = 0, leaf7d = 0, maxLeaf = __get_cpuid_max(0, nullptr);
  if (maxLeaf < 7) return features;
  __cpuid_count(7, 0, eax, leaf7b, leaf7c, leaf7d);
  // AVX2, BMI1, BMI2.
  if (!HasAll(leaf7b, (1u << 5) | (1u << 3) | (1u << 8))) return features;
  features |= kCpuAvx2;
  // AVX512F and AVX512BW; VBMI and VBMI2; opmask, upper ZMM and ZMM16-31 state.
  if (HasAll(leaf7b, (1u << 16) | (1u << 30)) && HasAll(leaf7c, (1u << 1) | (1u << 6)) &&
      (saved & 0xE0) == 0xE0) {
    features |= kCpuAvx512;
  }
  return features;
}

#else

uint32_t DetectCpuFeatures() { return 0; }

#endif

}  // namespace oxtarn
