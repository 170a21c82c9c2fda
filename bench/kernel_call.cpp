// `oxtarn call REQUEST` with the decoder kernel forced: kernel_call KERNEL
// REQUEST, KERNEL one of scalar, ssse3, avx2, avx512, auto. For timing the
// kernels end to end; the plug-in itself always picks the fastest.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "plugin/export.h"
#include "text/base64.h"

int main(int argc, char** argv) {
  using oxtarn::Base64Kernel;
  if (argc != 3) {
    std::fprintf(stderr, "usage: kernel_call KERNEL \"|INPUT|TAG|OUTPUT|\"\n");
    return 2;
  }
  Base64Kernel kernel = Base64Kernel::kAuto;
  for (Base64Kernel k :
       {Base64Kernel::kScalar, Base64Kernel::kSsse3, Base64Kernel::kAvx2, Base64Kernel::kAvx512}) {
    if (std::strcmp(argv[1], oxtarn::Base64KernelName(k)) == 0) kernel = k;
  }
  if (!oxtarn::ForceBase64Kernel(kernel)) {
    std::fprintf(stderr, "kernel_call: %s is not supported here\n", argv[1]);
    return 1;
  }
  const size_t length = std::strlen(argv[2]);
  const size_t stringSize = length + 1 > 1024 ? length + 1 : 1024;
  auto* entry =
      static_cast<oxtarn::HostStackEntry*>(std::calloc(1, sizeof(oxtarn::HostStackEntry) + stringSize));
  if (entry == nullptr) return 1;
  std::memcpy(entry->text, argv[2], length);
  oxtarn::HostStackEntry* top = entry;
  Oxtarn(nullptr, static_cast<int>(stringSize), nullptr, &top, nullptr);
  std::free(top);
  return 0;
}
