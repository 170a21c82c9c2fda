// The streaming inflater against zlib, two ways, as the first byte says:
//   even: the rest compressed by zlib at a level, strategy and wrapping the
//         next bytes choose, then inflated in pieces into rooms of sizes
//         they choose: the output must be the input;
//   odd:  the rest given as it is to both, gzip/zlib or raw, strict or not:
//         both must accept or both refuse, and an accepted stream give the
//         same output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "inflate_support.h"

namespace {

using namespace oxtarn;
using namespace oxtarn::test;

void Check(bool condition, const char* what) {
  if (!condition) {
    __builtin_printf("fuzz_inflate: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t mode = data[0];
  const size_t piece = 1 + data[1] % 64 * (data[1] & 0x80 ? 97 : 1);
  const size_t room = 1 + data[2] % 64 * (data[2] & 0x80 ? 131 : 1);
  const uint8_t choice = data[3];
  const std::string rest(reinterpret_cast<const char*>(data + 4), size - 4);
  const Wrap wrap = static_cast<Wrap>(choice % 3);
  const InflateFormat format = wrap == Wrap::kRaw ? InflateFormat::kRaw : InflateFormat::kAuto;
  if ((mode & 1) == 0) {
    const int level = (choice / 3) % 10;
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const std::string stream = ZlibDeflate(rest, level, strategies[(mode >> 1) % 5], wrap);
    Check(!stream.empty(), "zlib did not compress");
    const InflateOutcome got = RunInflate(stream, format, true, piece, room);
    Check(got.status == InflateStatus::kEnd, "refused what zlib wrote");
    Check(got.output == rest, "output differs from the input");
    return 0;
  }
  const bool strict = (mode & 2) != 0;
  const Outcome reference = ZlibInflate(rest, wrap, strict);
  const InflateOutcome got = RunInflate(rest, format, strict, piece, room);
  Check((got.status == InflateStatus::kEnd) == reference.ok, "accepts where zlib refuses, or the other way");
  if (reference.ok) Check(got.output == reference.output, "output differs from zlib's");
  return 0;
}
