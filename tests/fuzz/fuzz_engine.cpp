// The streaming engine against the whole-file extraction on real files: the
// same output bytes, or no output exactly when the whole-file extraction
// writes none, at any chunk size and with any decoder kernel, into a fresh
// output, over an earlier one, or in place over the input itself.
// Input: a chunk-size byte, a mode byte, the tag's length, the tag, the text.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "reference/reference.h"
#include "scratch.h"
#include "shared.h"
#include "text/base64.h"
#include "utf16_model.h"

namespace {

namespace fs = std::filesystem;
using oxtarn::Base64Kernel;

// A folder of this process's own beside the executable (in the build
// folder), removed at exit. A crash leaves it behind: the next run removes
// the folders of processes that are gone.
fs::path scratch;
constexpr const char* kScratchPrefix = "fuzz_engine.scratch.";

void RemoveScratch() {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

std::vector<Base64Kernel> kernels;
std::string names[4];  // the inputs and outputs of the reference and the engine

// Plain system calls for the harness's own files: stream objects would
// cost more per run than the extractions they check. A new file each time,
// as some file systems flush a file that was truncated when it is closed.
void WriteBytes(const std::string& path, const std::string& bytes) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fd);
}

// The file's bytes, or "<absent>" with a zero in front (no file holds that
// text, as the outputs here are compared in pairs).
std::string StateOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return std::string("\0<absent>", 9);
  std::string bytes;
  char part[4096];
  for (ssize_t got; (got = read(fd, part, sizeof part)) > 0;) bytes.append(part, static_cast<size_t>(got));
  close(fd);
  return bytes;
}

oxtarn::HostText Text(const std::string& s) { return oxtarn::HostText(s.data(), s.size()); }

// Mostly small chunks, so that markers and groups of four fall across their
// borders. The large sizes stop at 4096: fuzz inputs are no longer, and each
// read of the plug-in's own size costs an allocation of a megabyte.
size_t ChunkSize(uint8_t byte) {
  static const size_t kLarge[] = {100, 256, 1000, 4096};
  return byte < 0xE0 ? 1 + byte % 64 : kLarge[byte & 3];
}

[[noreturn]] void Differ(const char* what, const std::string& tag, size_t chunk, Base64Kernel kernel) {
  std::fprintf(stderr, "engine and whole-file extraction differ: %s (tag \"%s\", chunk %zu, kernel %s)\n",
               what, tag.c_str(), chunk, oxtarn::Base64KernelName(kernel));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const fs::path self = fs::absolute((*argv)[0]);
  (void)argc;
  RemoveLeftScratch(self.parent_path(), kScratchPrefix);
  scratch = self.parent_path() / (kScratchPrefix + std::to_string(getpid()));
  fs::create_directories(scratch);
  std::atexit(RemoveScratch);
  const char* const leaves[4] = {"ref.txt", "eng.txt", "ref.bin", "eng.bin"};
  for (int i = 0; i < 4; ++i) names[i] = (scratch / leaves[i]).string();
  kernels = oxtarn::test::SupportedKernels();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t chunk = ChunkSize(data[0]);
  const Base64Kernel kernel = kernels[(data[1] & 7) % kernels.size()];
  const bool earlierOutput = (data[1] & 8) != 0;
  const bool inPlace = (data[1] & 16) != 0;
  const size_t tagSize = data[2] % 9 < size - 3 ? data[2] % 9 : size - 3;
  const std::string tag(reinterpret_cast<const char*>(data) + 3, tagSize);
  const std::string text(reinterpret_cast<const char*>(data) + 3 + tagSize, size - 3 - tagSize);

  const std::string& refIn = names[0];
  const std::string& engIn = names[1];
  const std::string& refOut = inPlace ? refIn : names[2];
  const std::string& engOut = inPlace ? engIn : names[3];
  // A UTF-16 text is read as UTF-8: the reference is given that.
  WriteBytes(refIn, oxtarn::fuzz::AsReadText(text));
  WriteBytes(engIn, text);
  if (!inPlace) {
    unlink(refOut.c_str());
    unlink(engOut.c_str());
    if (earlierOutput) {
      WriteBytes(refOut, "old");
      WriteBytes(engOut, "old");
    }
  }

  const bool refWrote = oxtarn::reference::ExtractWholeFile(refIn, tag, refOut);
  // In place and nothing written, the input stays as its bytes were.
  if (inPlace && !refWrote) WriteBytes(refIn, text);
  oxtarn::ExtractOptions options;
  options.chunkSize = chunk;
  options.kernel = kernel;
  oxtarn::ExtractReport report;
  const oxtarn::ExtractResult result =
      oxtarn::ExtractStream(Text(engIn), Text(tag), Text(engOut), options, report);

  if (refWrote != (result == oxtarn::ExtractResult::kWritten)) Differ("the result", tag, chunk, kernel);
  if (!refWrote && result != oxtarn::ExtractResult::kNoStartMarker) Differ("the failure", tag, chunk, kernel);
  if (StateOf(refOut) != StateOf(engOut)) Differ("the output", tag, chunk, kernel);
  if (refWrote && report.written != StateOf(engOut).size()) Differ("the count written", tag, chunk, kernel);
  return 0;
}
