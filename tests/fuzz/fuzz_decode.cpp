// Every decoder kernel the CPU runs against the portable decoder, out of
// place and in place, on the input as it comes and on the input mapped to
// mostly digits (so that the vector kernels get long runs to work on, with
// skipped bytes and pads among them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "shared.h"
#include "text/base64.h"

namespace {

using oxtarn::Base64Kernel;

std::vector<uint8_t> Decode(Base64Kernel kernel, const std::vector<uint8_t>& text, bool inPlace) {
  std::vector<uint8_t> out(text);
  const uint8_t* in = inPlace ? out.data() : text.data();
  if (!inPlace && !out.empty()) std::memset(out.data(), 0xA5, out.size());  // scratch must not leak through
  const size_t n = kernel == Base64Kernel::kScalar
                       ? oxtarn::DecodeBase64Scalar(in, text.size(), out.data())
                       : oxtarn::DecodeBase64With(kernel, in, text.size(), out.data());
  if (n > text.size()) std::abort();
  out.resize(n);
  return out;
}

void Check(const std::vector<uint8_t>& text) {
  const std::vector<uint8_t> expected = Decode(Base64Kernel::kScalar, text, false);
  for (Base64Kernel kernel : oxtarn::test::SupportedKernels()) {
    if (kernel == Base64Kernel::kScalar) continue;
    if (Decode(kernel, text, false) != expected) std::abort();
    if (Decode(kernel, text, true) != expected) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> text(data, data + size);
  Check(text);
  // Mostly digits: a byte below 0xF0 is a digit of either alphabet; the
  // others are line breaks, spaces, markup, bytes from the top half and pads.
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_";
  static const uint8_t kOthers[16] = {'\r', '\n', ' ',  '\t', '<',  '>', 0x80, 0xFF,
                                      0,    '\n', '\r', '=',  '\n', ' ', '.',  '='};
  for (size_t i = 0; i < size; ++i) {
    text[i] = data[i] < 0xF0 ? static_cast<uint8_t>(kDigits[data[i] % 66]) : kOthers[data[i] & 15];
  }
  Check(text);
  return 0;
}
