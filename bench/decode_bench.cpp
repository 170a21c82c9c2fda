// The decoder kernels in memory, on the three shapes payloads come in, at a
// size that stays in the caches and one that does not; memcpy of the same
// size as the ceiling, and the marker search over the same text. Rates are
// bytes of Base64 text per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text/base64.h"
#include "text/find.h"

namespace {

using oxtarn::Base64Kernel;

struct Shape {
  const char* name;
  size_t width;  // 0: one unbroken line
  const char* lineBreak;
};

const Shape kShapes[] = {{"line", 0, ""}, {"76crlf", 76, "\r\n"}, {"64lf", 64, "\n"}};
const size_t kSizes[] = {64 << 10, 64 << 20};

// Random bytes, Base64 encoded in `shape`, cut to about `size` bytes of text.
std::string MakeText(const Shape& shape, size_t size) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve(size + 128);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  size_t column = 0;
  while (text.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (int k = 0; k < 4; ++k) {
      text += alphabet[(state >> (6 * k)) & 63];
      if (shape.width != 0 && ++column == shape.width) {
        text += shape.lineBreak;
        column = 0;
      }
    }
  }
  return text;
}

const std::string& Text(const Shape& shape, size_t size) {
  static std::vector<std::pair<std::string, std::string>> cache;
  const std::string key = std::string(shape.name) + std::to_string(size);
  for (const auto& entry : cache) {
    if (entry.first == key) return entry.second;
  }
  cache.emplace_back(key, MakeText(shape, size));
  return cache.back().second;
}

void Decode(benchmark::State& state, Base64Kernel kernel, Shape shape, size_t size) {
  if (!oxtarn::IsBase64KernelSupported(kernel)) {
    state.SkipWithError("kernel not supported on this CPU");
    return;
  }
  const std::string& text = Text(shape, size);
  std::vector<uint8_t> out(text.size());
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(oxtarn::DecodeBase64With(kernel, in, text.size(), out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Memcpy(benchmark::State& state, size_t size) {
  std::vector<uint8_t> in(size, 'A'), out(size);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The end-marker search: a pass over the whole block that finds nothing
// until the block's end.
void FindEndMarker(benchmark::State& state, Shape shape, size_t size) {
  const std::string text = Text(shape, size) + "</data>";
  const oxtarn::ByteView haystack(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (auto _ : state) benchmark::DoNotOptimize(oxtarn::FindBytes(haystack, oxtarn::BytesOf("</data>")));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// 100 MiB of "<" against a marker of 200 bytes: must stay linear.
void FindAdversarial(benchmark::State& state) {
  const std::string text(100 << 20, '<');
  const std::string marker = "<" + std::string(198, '<') + ">";
  const oxtarn::ByteView haystack(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const oxtarn::ByteView needle(reinterpret_cast<const uint8_t*>(marker.data()), marker.size());
  for (auto _ : state) benchmark::DoNotOptimize(oxtarn::FindBytes(haystack, needle));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Text that matches a needle's first and last bytes everywhere and its
// middle almost everywhere: the candidate checks hand over to the linear
// search.
void FindAdversarialMiddle(benchmark::State& state) {
  const std::string text(100 << 20, 'a');
  const std::string marker = std::string(150, 'a') + "b" + std::string(49, 'a');
  const oxtarn::ByteView haystack(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const oxtarn::ByteView needle(reinterpret_cast<const uint8_t*>(marker.data()), marker.size());
  for (auto _ : state) benchmark::DoNotOptimize(oxtarn::FindBytes(haystack, needle));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The C library's memchr for a byte that does not occur: the speed the
// marker search aims at.
void Memchr(benchmark::State& state, size_t size) {
  const std::string& text = Text(kShapes[1], size);
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(text.data(), '<', text.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

std::string SizeName(size_t size) {
  return size >= (1 << 20) ? std::to_string(size >> 20) + "MiB" : std::to_string(size >> 10) + "KiB";
}

int RegisterAll() {
  for (size_t size : kSizes) {
    for (Base64Kernel kernel :
         {Base64Kernel::kScalar, Base64Kernel::kSsse3, Base64Kernel::kAvx2, Base64Kernel::kAvx512}) {
      for (const Shape& shape : kShapes) {
        const std::string name = std::string("decode/") + oxtarn::Base64KernelName(kernel) + "/" +
                                 shape.name + "/" + SizeName(size);
        benchmark::RegisterBenchmark(name.c_str(), Decode, kernel, shape, size);
      }
    }
    benchmark::RegisterBenchmark(("memcpy/" + SizeName(size)).c_str(), Memcpy, size);
    benchmark::RegisterBenchmark(("find_end_marker/76crlf/" + SizeName(size)).c_str(), FindEndMarker,
                                 kShapes[1], size);
    benchmark::RegisterBenchmark(("memchr/76crlf/" + SizeName(size)).c_str(), Memchr, size);
  }
  benchmark::RegisterBenchmark("find_adversarial/100MiB", FindAdversarial);
  benchmark::RegisterBenchmark("find_adversarial_middle/100MiB", FindAdversarialMiddle);
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
