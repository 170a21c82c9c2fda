// What the processor and the operating system let the kernels use: a plain
// function of the words cpuid and xgetbv report, and the one place that asks
// the processor for them.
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

// The words the answer depends on, as the processor reports them (Intel SDM,
// volume 2, CPUID and XGETBV). A word the processor cannot report is 0: the
// leaf-7 words below leaf 7, XCR0 without OSXSAVE.
struct CpuWords {
  uint32_t leaf1Ecx = 0, leaf1Edx = 0;
  uint32_t leaf7Ebx = 0, leaf7Ecx = 0, leaf7Edx = 0;  // subleaf 0
  uint64_t xcr0 = 0;                                  // the state components the OS saves on a context switch
};

// The CpuFeature bits `words` allow: each kernel's instructions, and the OS
// saving the registers they use.
uint32_t CpuFeaturesOf(const CpuWords& words);

// The CpuFeature bits of this processor; 0 where it is not an x86 one.
uint32_t DetectCpuFeatures();

}  // namespace oxtarn
