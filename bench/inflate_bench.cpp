// The inflater on a .gz (or zlib) file, as a whole process beside the
// peers (scripts/inflate_bench.sh times them):
//   inflate_bench FILE OUT      reads FILE in 1 MiB pieces, writes the
//                               output to OUT in 1 MiB spans ("-": stdout)
//   inflate_bench --memory FILE inflates FILE held in memory into one 1 MiB
//                               room, five times, and prints the best rate
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "text/inflate.h"

namespace {

using oxtarn::Inflate;
using oxtarn::InflateStatus;

// The size of each read from the input and of the one output room the inflater decodes into.
constexpr size_t kPiece = 1 << 20;

// The sink for file mode: the context points at the output descriptor, and short writes are
// retried until the whole span is out.
uint8_t* WriteAll(void* context, const uint8_t* data, size_t size) {
  const int fd = *static_cast<int*>(context);
  // Captured before the loop advances `data`; on success the span's own start is handed back, and
  // null when a write fails or writes nothing.
  uint8_t* const room = const_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return nullptr;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return room;
}

// Hands the span back unwritten, so the memory rounds time inflating alone.
uint8_t* Discard(void*, const uint8_t* data, size_t) { return const_cast<uint8_t*>(data); }

// Prints the inflater's error text and the offset it recorded, and yields exit status 1.
int Fail(const Inflate& s) {
  std::fprintf(stderr, "inflate_bench: %s at %llu\n", oxtarn::InflateErrorText(s.error),
               static_cast<unsigned long long>(s.errorOffset));
  return 1;
}

int FromFile(const char* path, const char* outPath) {
  const int in = open(path, O_RDONLY);
  // An output path of "-" means descriptor 1, standard output.
  const int out = std::strcmp(outPath, "-") == 0 ? 1 : open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    std::perror("inflate_bench");
    return 1;
  }
  auto state = std::make_unique<Inflate>();
  std::vector<uint8_t> piece(kPiece), room(kPiece);
  // Started once for the whole file, so the state carries across the 1 MiB read boundaries.
  oxtarn::InflateStart(*state, oxtarn::InflateFormat::kAuto, true);
  // A mutable copy: the sink's context is a non-const pointer, and `out` is const.
  int fd = out;
  for (;;) {
    const ssize_t n = read(in, piece.data(), piece.size());
    if (n < 0) return 1;
    if (n == 0) break;
    const InflateStatus status = oxtarn::InflateFeed(*state, piece.data(), static_cast<size_t>(n),
                                                     room.data(), room.size(), WriteAll, &fd);
    if (status == InflateStatus::kError) return Fail(*state);
    // A stopped feed exits with status 1 but no message, unlike an error.
    if (status == InflateStatus::kStopped) return 1;
  }
  // After the last read the stream must report kEnd; any other status goes through Fail.
  if (oxtarn::InflateFinish(*state) != InflateStatus::kEnd) return Fail(*state);
  return 0;
}

// Reads the whole file with 64 KiB freads, then times five rounds that each inflate all of it in
// one feed; only the fastest counts.
int InMemory(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 1;
  std::string data;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  std::fclose(f);
  auto state = std::make_unique<Inflate>();
  std::vector<uint8_t> room(kPiece);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    // Restarted every round, so no state carries over from the round before.
    oxtarn::InflateStart(*state, oxtarn::InflateFormat::kAuto, true);
    const InflateStatus status = oxtarn::InflateFeed(*state, reinterpret_cast<const uint8_t*>(data.data()),
                                                     data.size(), room.data(), room.size(), Discard, nullptr);
    if (status == InflateStatus::kError || oxtarn::InflateFinish(*state) != InflateStatus::kEnd)
      return Fail(*state);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  // memberOut comes from the last round's state; each round inflates the same data. For example,
  // 100 MB out with a best of 0.25 s prints 400 MB/s.
  const double in = static_cast<double>(data.size()), out = static_cast<double>(state->memberOut);
  std::printf("%s: %.1f MB in, %.1f MB out, %.3f s, %.0f MB/s of output\n", path, in / 1e6, out / 1e6, best,
              out / 1e6 / best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "--memory" is checked first, so with three arguments it always selects memory mode; every
  // other count prints usage and exits with 2.
  if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) return InMemory(argv[2]);
  if (argc == 3) return FromFile(argv[1], argv[2]);
  std::fprintf(stderr, "usage: inflate_bench FILE OUT | inflate_bench --memory FILE\n");
  return 2;
}
