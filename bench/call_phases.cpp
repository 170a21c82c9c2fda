// Where the time of one call goes: the steps of an extraction, timed one by
// one with the core's own functions, as the plug-in runs them: read the
// whole input, find the start marker, cut the block (the end-marker search),
// decode in place, write. Usage: call_phases INPUT TAG OUTPUT [RUNS].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/buffer.h"
#include "fileio/fileio.h"
#include "plugin/extract.h"
#include "text/base64.h"
#include "text/find.h"
#include "text/markers.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point& start) {
  const Clock::time_point now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - start).count();
  start = now;
  return ms;
}

oxtarn::HostText Text(const char* s) { return oxtarn::HostText(s, std::strlen(s)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: call_phases INPUT TAG OUTPUT [RUNS]\n");
    return 2;
  }
  const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
  std::printf("kernel %s\n", oxtarn::Base64KernelName(oxtarn::ActiveBase64Kernel()));
  std::printf("%8s %8s %8s %8s %8s %8s %8s\n", "read", "start", "cut", "decode", "write", "free", "total");
  for (int run = 0; run < runs; ++run) {
    Clock::time_point t = Clock::now();
    const Clock::time_point begin = t;
    oxtarn::ByteBuffer content;
    oxtarn::ReadFileToString(Text(argv[1]), content);
    const double read = Since(t);
    oxtarn::ByteBuffer startMarker, endMarker;
    if (content.empty() || !oxtarn::BuildMarkers(Text(argv[2]), startMarker, endMarker)) return 1;
    const size_t found = oxtarn::FindBytes(content.view(), startMarker.view());
    if (found == oxtarn::kNotFound) return 1;
    const double start = Since(t);
    const oxtarn::ByteView block =
        oxtarn::ExtractBetween(content.view().Tail(found), startMarker.view(), endMarker.view());
    const double cut = Since(t);
    uint8_t* decoded = content.data() + (block.data - content.data());
    const size_t size = oxtarn::DecodeBase64(block.data, block.size, decoded);
    const double decode = Since(t);
    if (!oxtarn::WriteStringToFile(Text(argv[3]), oxtarn::ByteView(decoded, size))) return 1;
    const double write = Since(t);
    content.Clear();
    const double release = Since(t);
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    std::printf("%8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f ms\n", read, start, cut, decode, write, release,
                total);
  }
  return 0;
}
