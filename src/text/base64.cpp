#include "text/base64.h"

#include "text/base64_bulk.h"
#include "text/cpu.h"

namespace oxtarn {
namespace {

// Zero until the first call looks at the CPU: plain data, no constructor.
// Chosen lazily without a lock, which assumes one call at a time: the
// installer calls a plug-in from one thread, and so do the commands. Two
// first calls at once would both detect the same kernel and store it.
Base64Kernel g_bestKernel = Base64Kernel::kAuto;
Base64Kernel g_forcedKernel = Base64Kernel::kAuto;

Base64Kernel DetectBestKernel() {
  static constexpr Base64Kernel kFastestFirst[] = {Base64Kernel::kAvx512, Base64Kernel::kAvx2,
                                                   Base64Kernel::kSsse3};
  for (Base64Kernel k : kFastestFirst) {
    if (IsBase64KernelSupported(k)) return k;
  }
  return Base64Kernel::kScalar;
}

Base64Kernel BestKernel() {
  if (g_bestKernel == Base64Kernel::kAuto) g_bestKernel = DetectBestKernel();
  return g_bestKernel;
}

}  // namespace

bool IsBase64KernelSupported(Base64Kernel kernel) {
  switch (kernel) {
    case Base64Kernel::kAuto:
    case Base64Kernel::kScalar:
      return true;
#if OXTARN_KERNEL_SSSE3
    case Base64Kernel::kSsse3:
      return (DetectCpuFeatures() & kCpuSsse3) != 0;
#endif
#if OXTARN_KERNEL_AVX2
    case Base64Kernel::kAvx2:
      return (DetectCpuFeatures() & kCpuAvx2) != 0;
#endif
#if OXTARN_KERNEL_AVX512
    case Base64Kernel::kAvx512:
      return (DetectCpuFeatures() & kCpuAvx512) != 0;
#endif
    default:
      return false;
  }
}

Base64Kernel ActiveBase64Kernel() {
  return g_forcedKernel != Base64Kernel::kAuto ? g_forcedKernel : BestKernel();
}

bool ForceBase64Kernel(Base64Kernel kernel) {
  if (!IsBase64KernelSupported(kernel)) return false;
  g_forcedKernel = kernel;
  return true;
}

const char* Base64KernelName(Base64Kernel kernel) {
  switch (kernel) {
    case Base64Kernel::kScalar:
      return "scalar";
    case Base64Kernel::kSsse3:
      return "ssse3";
    case Base64Kernel::kAvx2:
      return "avx2";
    case Base64Kernel::kAvx512:
      return "avx512";
    default:
      return "auto";
  }
}

Base64Bulk DecodeBulkWith(Base64Kernel kernel, const uint8_t* in, size_t size, uint8_t* out, bool strict) {
  switch (kernel) {
#if OXTARN_KERNEL_SSSE3
    case Base64Kernel::kSsse3:
      PrepareCompactShuffles();
      return DecodeBulkSsse3(in, size, out, strict);
#endif
#if OXTARN_KERNEL_AVX2
    case Base64Kernel::kAvx2:
      PrepareCompactShuffles();
      return DecodeBulkAvx2(in, size, out, strict);
#endif
#if OXTARN_KERNEL_AVX512
    case Base64Kernel::kAvx512:
      return DecodeBulkAvx512(in, size, out, strict);
#endif
    default:
      (void)in, (void)size, (void)out, (void)strict;  // a build without kernels
      return Base64Bulk{0, 0};
  }
}

size_t DecodeBase64(const uint8_t* in, size_t size, uint8_t* out) {
  return DecodeBase64With(ActiveBase64Kernel(), in, size, out);
}

}  // namespace oxtarn
