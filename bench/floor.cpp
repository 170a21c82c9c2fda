// The floors for comparing whole processes: the input read and three quarters
// of it written, with nothing in between, in one of two designs.
//   floor INPUT OUTPUT              the whole-file design: one buffer of the
//                                   input's size, one read, one write
//   floor --chunk BYTES INPUT OUTPUT
//                                   the streaming design: one buffer of BYTES,
//                                   each read followed by a write of three
//                                   quarters of what it got
//   floor --chunk BYTES --utf16 INPUT OUTPUT
//                                   the same, writing three eighths: what the
//                                   Base64 in a UTF-16 text decodes to
// The buffer comes from the same platform memory as the plug-in's, and the
// files are read and written with the system's own calls (POSIX, or kernel32
// when built with mingw for running under Wine), so that only the work in
// between differs.
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/memory.h"

namespace {

#if defined(_WIN32)
using File = HANDLE;
const File kNoFile = INVALID_HANDLE_VALUE;

File OpenInput(const char* name) {
  return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}
File OpenOutput(const char* name) {
  return CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
}
bool SizeOf(File file, uint64_t& size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return false;
  size = static_cast<uint64_t>(s.QuadPart);
  return true;
}
// Bytes read (0 at the end), or -1.
int64_t ReadSome(File file, void* buffer, size_t count) {
  DWORD got = 0;
  const DWORD ask = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  if (!ReadFile(file, buffer, ask, &got, nullptr)) return -1;
  return got;
}
int64_t WriteSome(File file, const void* buffer, size_t count) {
  DWORD put = 0;
  const DWORD ask = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  if (!WriteFile(file, buffer, ask, &put, nullptr)) return -1;
  return put;
}
bool CloseFile(File file) { return CloseHandle(file) != 0; }
#else
using File = int;
const File kNoFile = -1;

File OpenInput(const char* name) { return open(name, O_RDONLY); }
File OpenOutput(const char* name) { return open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644); }
bool SizeOf(File file, uint64_t& size) {
  struct stat info;
  if (fstat(file, &info) != 0) return false;
  size = static_cast<uint64_t>(info.st_size);
  return true;
}
int64_t ReadSome(File file, void* buffer, size_t count) { return read(file, buffer, count); }
int64_t WriteSome(File file, const void* buffer, size_t count) { return write(file, buffer, count); }
bool CloseFile(File file) { return close(file) == 0; }
#endif

// Reads until `count` bytes or the end; the bytes read, or -1.
int64_t ReadFull(File file, char* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    const int64_t n = ReadSome(file, buffer + got, count - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

bool WriteAll(File file, const char* buffer, size_t count) {
  for (size_t put = 0; put < count;) {
    const int64_t n = WriteSome(file, buffer + put, count - put);
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}

bool CopyWhole(File in, File out) {
  uint64_t size = 0;
  if (!SizeOf(in, size) || size > SIZE_MAX) return false;
  auto* buffer = static_cast<char*>(oxtarn::AllocateMemory(static_cast<size_t>(size) + 1));
  if (buffer == nullptr) return false;
  const int64_t got = ReadFull(in, buffer, static_cast<size_t>(size));
  const bool done = got >= 0 && WriteAll(out, buffer, static_cast<size_t>(got) / 4 * 3);
  oxtarn::FreeMemory(buffer);
  return done;
}

bool CopyByChunk(File in, File out, size_t chunk, size_t eighths) {
  auto* buffer = static_cast<char*>(oxtarn::AllocateMemory(chunk));
  if (buffer == nullptr) return false;
  bool done = true;
  for (;;) {
    const int64_t got = ReadFull(in, buffer, chunk);
    if (got <= 0) {
      done = got == 0;
      break;
    }
    const size_t size = static_cast<size_t>(got);
    if (!WriteAll(out, buffer, size / 8 * eighths + size % 8 * eighths / 8)) {
      done = false;
      break;
    }
  }
  oxtarn::FreeMemory(buffer);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  size_t chunk = 0, eighths = 6;
  int first = 1;
  if (argc >= 5 && std::strcmp(argv[1], "--chunk") == 0) {
    chunk = static_cast<size_t>(std::strtoull(argv[2], nullptr, 10));
    first = 3;
    if (std::strcmp(argv[3], "--utf16") == 0) {
      eighths = 3;
      first = 4;
    }
  }
  if (argc - first != 2 || (first >= 3 && chunk == 0)) {
    std::fprintf(stderr, "usage: floor [--chunk BYTES [--utf16]] INPUT OUTPUT\n");
    return 2;
  }
  const File in = OpenInput(argv[first]);
  if (in == kNoFile) return 1;
  const File out = OpenOutput(argv[first + 1]);
  if (out == kNoFile) return 1;
  bool done = chunk == 0 ? CopyWhole(in, out) : CopyByChunk(in, out, chunk, eighths);
  done = CloseFile(out) && done;
  CloseFile(in);
  return done ? 0 : 1;
}
