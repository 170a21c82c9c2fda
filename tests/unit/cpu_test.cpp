// Which kernels the words of cpuid and xgetbv let run: each kernel needs its
// instructions and, for the wide registers, the operating system saving them.
// The bits are cpuid.h's, not the detector's own names for them.
#include "text/cpu.h"

#include <gtest/gtest.h>

#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace oxtarn::test {
namespace {

// A processor with every feature a kernel uses, and an OS saving the SSE,
// AVX and AVX-512 state.
constexpr uint32_t kLeaf1Ecx = bit_PCLMUL | bit_SSSE3 | bit_SSE4_1 | bit_POPCNT | bit_OSXSAVE | bit_AVX;
constexpr uint32_t kLeaf1Edx = bit_SSE2;
constexpr uint32_t kLeaf7Ebx = bit_BMI | bit_AVX2 | bit_BMI2 | bit_AVX512F | bit_SHA | bit_AVX512BW;
constexpr uint32_t kLeaf7Ecx = bit_AVX512VBMI | bit_AVX512VBMI2;
constexpr uint64_t kX87 = 1, kSse = 2, kYmm = 4, kOpmask = 0x20, kZmmHigh = 0x40, kZmm16 = 0x80;
constexpr uint64_t kXcr0 = kX87 | kSse | kYmm | kOpmask | kZmmHigh | kZmm16;

constexpr uint32_t kAll = kCpuSse2 | kCpuPclmul | kCpuSsse3 | kCpuSha | kCpuAvx2 | kCpuAvx512;
constexpr uint32_t kNoAvx512 = kAll & ~kCpuAvx512;
constexpr uint32_t kNoWide = kNoAvx512 & ~kCpuAvx2;

// The full words less some bits, XCR0 as given.
struct CpuCase {
  const char* name;
  uint32_t less1Ecx, less1Edx, less7Ebx, less7Ecx;
  uint64_t xcr0;
  uint32_t features;  // exactly these
};

constexpr CpuCase kCpuCases[] = {
    {"Everything", 0, 0, 0, 0, kXcr0, kAll},
    {"NoSse2", 0, bit_SSE2, 0, 0, kXcr0, 0},
    {"NoPclmul", bit_PCLMUL, 0, 0, 0, kXcr0, kAll & ~kCpuPclmul},
    {"NoSsse3", bit_SSSE3, 0, 0, 0, kXcr0, kCpuSse2 | kCpuPclmul},
    {"NoPopcnt", bit_POPCNT, 0, 0, 0, kXcr0, kCpuSse2 | kCpuPclmul},
    {"NoSse41", bit_SSE4_1, 0, 0, 0, kXcr0, kAll & ~kCpuSha},
    {"NoSha", 0, 0, bit_SHA, 0, kXcr0, kAll & ~kCpuSha},
    {"ShaWithoutAvx", bit_AVX | bit_OSXSAVE, 0, 0, 0, 0, kNoWide},
    // The OS has not enabled xgetbv: whatever XCR0 seems to say, no wide registers.
    {"NoOsxsave", bit_OSXSAVE, 0, 0, 0, kXcr0, kNoWide},
    {"NoAvx", bit_AVX, 0, 0, 0, kXcr0, kNoWide},
    // The OS does not save the YMM registers' upper halves, or not the SSE state.
    {"Xcr0WithoutYmm", 0, 0, 0, 0, kX87 | kSse, kNoWide},
    {"Xcr0WithoutYmmButZmm", 0, 0, 0, 0, kXcr0 & ~kYmm, kNoWide},
    {"Xcr0WithoutSse", 0, 0, 0, 0, kXcr0 & ~kSse, kNoWide},
    {"Xcr0Zero", 0, 0, 0, 0, 0, kNoWide},
    {"NoAvx2", 0, 0, bit_AVX2, 0, kXcr0, kNoWide},
    {"NoBmi1", 0, 0, bit_BMI, 0, kXcr0, kNoWide},
    {"NoBmi2", 0, 0, bit_BMI2, 0, kXcr0, kNoWide},
    {"NoLeaf7", 0, 0, kLeaf7Ebx, kLeaf7Ecx, kXcr0, kNoWide & ~kCpuSha},
    // The OS saves YMM but not the AVX-512 state, or part of it.
    {"Xcr0YmmOnly", 0, 0, 0, 0, kX87 | kSse | kYmm, kNoAvx512},
    {"Xcr0WithoutOpmask", 0, 0, 0, 0, kXcr0 & ~kOpmask, kNoAvx512},
    {"Xcr0WithoutZmmHigh", 0, 0, 0, 0, kXcr0 & ~kZmmHigh, kNoAvx512},
    {"Xcr0WithoutZmm16", 0, 0, 0, 0, kXcr0 & ~kZmm16, kNoAvx512},
    {"NoAvx512F", 0, 0, bit_AVX512F, 0, kXcr0, kNoAvx512},
    {"NoAvx512Bw", 0, 0, bit_AVX512BW, 0, kXcr0, kNoAvx512},
    {"NoAvx512Vbmi", 0, 0, 0, bit_AVX512VBMI, kXcr0, kNoAvx512},
    {"NoAvx512Vbmi2", 0, 0, 0, bit_AVX512VBMI2, kXcr0, kNoAvx512},
};

class CpuFeaturesTest : public ::testing::TestWithParam<CpuCase> {};

TEST_P(CpuFeaturesTest, EnableExactlyTheKernelsTheWordsAllow) {
  const CpuCase& c = GetParam();
  CpuWords words;
  words.leaf1Ecx = kLeaf1Ecx & ~c.less1Ecx;
  words.leaf1Edx = kLeaf1Edx & ~c.less1Edx;
  words.leaf7Ebx = kLeaf7Ebx & ~c.less7Ebx;
  words.leaf7Ecx = kLeaf7Ecx & ~c.less7Ecx;
  words.xcr0 = c.xcr0;
  EXPECT_EQ(CpuFeaturesOf(words), c.features);
  // Bits no kernel uses change nothing.
  words.leaf1Ecx |= ~kLeaf1Ecx & ~c.less1Ecx;
  words.leaf1Edx |= ~kLeaf1Edx & ~c.less1Edx;
  words.leaf7Ebx |= ~kLeaf7Ebx & ~c.less7Ebx;
  words.leaf7Ecx |= ~kLeaf7Ecx & ~c.less7Ecx;
  words.leaf7Edx = ~0u;
  EXPECT_EQ(CpuFeaturesOf(words), c.features) << "with every other bit set";
}

std::string CaseName(const ::testing::TestParamInfo<CpuCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Words, CpuFeaturesTest, ::testing::ValuesIn(kCpuCases), CaseName);

}  // namespace
}  // namespace oxtarn::test

#endif
