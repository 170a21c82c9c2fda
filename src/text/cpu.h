// What the processor and the operating system let the kernels use, asked of
// the processor itself (cpuid, xgetbv).
#pragma once

#include <cstdint>

namespace oxtarn {

enum CpuFeature : uint32_t {
  kCpuSse2 = 1u << 0,
  kCpuSsse3 = 1u << 1,   // with POPCNT
  kCpuAvx2 = 1u << 2,    // with BMI1, BMI2, POPCNT and the OS saving YMM state
  kCpuAvx512 = 1u << 3,  // F, BW, VBMI, VBMI2, and the OS saving ZMM state
  kCpuSha = 1u << 4,     // the SHA extensions, with SSSE3 and SSE4.1
  kCpuPclmul = 1u << 5,  // carry-less multiplication, with SSE2
};

// The CpuFeature bits of this processor; 0 where it is not an x86 one.
uint32_t DetectCpuFeatures();

}  // namespace oxtarn
