// What the unit tests, the command's tests and the fuzzers share, without
// GoogleTest: a small deterministic generator, the same on every platform,
// and the decoder kernels this build and CPU run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/base64.h"

namespace oxtarn::test {

// xorshift64 (G. Marsaglia, "Xorshift RNGs", 2003).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  // A generator that starts from `state` as it is (never 0).
  static Random FromState(uint64_t state) {
    Random r(0);
    r.state_ = state;
    return r;
  }
  uint64_t Next64() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  uint32_t Next() { return static_cast<uint32_t>(Next64() >> 32); }
  size_t Below(size_t n) { return Next() % n; }
  bool OneIn(size_t n) { return Below(n) == 0; }

 private:
  uint64_t state_;
};

// `size` bytes, the same for the same seed.
inline std::string RandomBytes(uint32_t seed, size_t size) {
  std::string out(size, '\0');
  Random r = Random::FromState(seed * 0x9E3779B97F4A7C15ull + 1);
  for (char& c : out) c = static_cast<char>(r.Next64() >> 24);
  return out;
}

// Every decoder kernel, the portable one first; AVX-512 where the core has
// it, and where the build has no vector kernel at all (then skipped): the
// 32-bit plug-ins' cores leave it out.
constexpr Base64Kernel kEveryKernel[] = {Base64Kernel::kScalar, Base64Kernel::kSsse3, Base64Kernel::kAvx2,
#if !defined(OXTARN_KERNEL_SSSE3) || defined(OXTARN_KERNEL_AVX512)
                                         Base64Kernel::kAvx512
#endif
};

// Those of them this build and CPU run.
inline std::vector<Base64Kernel> SupportedKernels() {
  std::vector<Base64Kernel> kernels;
  for (Base64Kernel k : kEveryKernel) {
    if (IsBase64KernelSupported(k)) kernels.push_back(k);
  }
  return kernels;
}

}  // namespace oxtarn::test
