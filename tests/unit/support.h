// Helpers shared by the unit tests: scratch folders, whole-file helpers, a
// host stack built the way an installer builds it, and a plain encoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

#if !defined(_WIN32)
#include <dirent.h>
#endif

#include "common/host_char.h"
#include "host/host_stack.h"
#include "shared.h"
#include "text/base64.h"
#include "text/sha256.h"

namespace oxtarn::test {

using Bytes = std::string;  // test-side byte strings
using HostString = std::basic_string<HostChar>;

inline HostString Host(const std::string& ascii) { return HostString(ascii.begin(), ascii.end()); }
inline HostText AsHost(const HostString& s) { return HostText(s.data(), s.size()); }
inline ByteView AsBytes(const Bytes& s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
inline Bytes ToBytes(oxtarn::ByteView v) { return Bytes(reinterpret_cast<const char*>(v.data), v.size); }

// A folder of its own for the running test, inside the build folder, emptied
// at the start and removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : leaf) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::path("scratch") / leaf;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A path inside the folder, as the request would carry it.
  std::string operator/(const std::string& leaf) const { return (path_ / leaf).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// What a file holds, or kAbsent when there is none: one value to compare.
constexpr const char* kAbsent = "<absent>";
inline Bytes OutputOf(const std::string& path) { return Exists(path) ? ReadFile(path) : Bytes(kAbsent); }

// Allocates an entry the way the installer does, so that the plug-in's
// release (GlobalFree on Windows, free natively) matches it. The allocation
// runs on past `string size` characters, and everything after the text is
// '#' up to one zero at its very end: a reader that ignores the string size
// reads those characters instead of stopping at a zero by luck.
inline HostStackEntry* NewEntry(const HostString& text, size_t stringSize, bool terminate = true) {
  const size_t capacity = stringSize + 64;
  const size_t bytes = offsetof(HostStackEntry, text) + capacity * sizeof(HostChar);
#if defined(_WIN32)
  auto* entry = static_cast<HostStackEntry*>(GlobalAlloc(GPTR, bytes));
#else
  auto* entry = static_cast<HostStackEntry*>(std::calloc(1, bytes));
#endif
  HostChar* chars = &entry->text[0];
  for (size_t i = 0; i + 1 < capacity; ++i) chars[i] = HostChar('#');
  chars[capacity - 1] = HostChar(0);
  // Without termination the string size is filled to the brim with the text.
  const size_t n = terminate ? std::min(text.size(), stringSize - 1) : stringSize;
  for (size_t i = 0; i < n; ++i) chars[i] = i < text.size() ? text[i] : HostChar('#');
  if (terminate) chars[n] = HostChar(0);
  return entry;
}

// The installer's stack: entries pushed on top, the cell handed to the plug-in.
class HostStack {
 public:
  explicit HostStack(size_t stringSize = 1024) : stringSize_(stringSize) {}
  ~HostStack() {
    while (top_ != nullptr) {
      HostStackEntry* next = top_->next;
      ReleaseHostEntry(top_);
      top_ = next;
    }
  }
  void Push(const HostString& text, bool terminate = true) {
    HostStackEntry* entry = NewEntry(text, stringSize_, terminate);
    entry->next = top_;
    top_ = entry;
  }
  HostStackEntry** cell() { return &top_; }
  int stringSize() const { return static_cast<int>(stringSize_); }
  size_t depth() const {
    size_t n = 0;
    for (HostStackEntry* e = top_; e != nullptr; e = e->next) ++n;
    return n;
  }

 private:
  size_t stringSize_;
  HostStackEntry* top_ = nullptr;
};

// A straightforward encoder, independent of the decoder under test.
inline Bytes EncodeBase64(const Bytes& data, bool urlSafe, size_t width, const char* lineBreak,
                          bool pad = true) {
  const char* alphabet = urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                 : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes digits;
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) n |= static_cast<uint8_t>(data[i + 2]);
    digits += alphabet[(n >> 18) & 63];
    digits += alphabet[(n >> 12) & 63];
    digits += i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=';
    digits += i + 2 < data.size() ? alphabet[n & 63] : '=';
  }
  if (!pad) {
    while (!digits.empty() && digits.back() == '=') digits.pop_back();
  }
  if (width == 0) return digits;
  Bytes wrapped;
  for (size_t i = 0; i < digits.size(); i += width) {
    wrapped += digits.substr(i, width);
    wrapped += lineBreak;
  }
  return wrapped;
}

// `text` (ASCII, or UTF-8 of a character past U+FFFF) as UTF-16 with its
// byte order mark.
inline Bytes Utf16WithMark(const Bytes& text, bool bigEndian) {
  Bytes out = bigEndian ? Bytes("\xFE\xFF") : Bytes("\xFF\xFE");
  auto unit = [&](unsigned u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      unit(c);
      continue;
    }
    // Four bytes of UTF-8: a surrogate pair.
    const unsigned cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                        (text[i + 3] & 0x3Fu);
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    i += 3;
  }
  return out;
}

inline Bytes Hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  Bytes out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The SHA-256 of `data` in lower-case hex, as /SHA256= and --sha256 take it.
inline std::string Sha256Hex(const Bytes& data) {
  Sha256 sha;
  Sha256Init(sha);
  Sha256Update(sha, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  uint8_t digest[kSha256Size];
  Sha256Final(sha, digest);
  char hex[2 * kSha256Size];
  FormatSha256Hex(digest, hex);
  return std::string(hex, sizeof hex);
}

// How many handles (Windows) or descriptors (POSIX) the process holds: what
// a call leaves open shows as a difference.
inline size_t OpenHandleCount() {
#if defined(_WIN32)
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
#else
  size_t count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (fds != nullptr && readdir(fds) != nullptr) ++count;
  if (fds != nullptr) closedir(fds);
  return count;
#endif
}

// The names in a folder, to see that nothing was left beside the files.
inline std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// How many threads the process runs: a reader thread left behind by a call
// shows as a difference.
inline size_t ThreadCount() {
  size_t count = 0;
#if defined(_WIN32)
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
#else
  DIR* tasks = opendir("/proc/self/task");
  while (tasks != nullptr && readdir(tasks) != nullptr) ++count;
  if (tasks != nullptr) closedir(tasks);
#endif
  return count;
}

// A suite run once for each kernel in kEveryKernel, named after it; a kernel
// this build or CPU lacks shows as skipped, with the reason. Whatever a test
// forces is undone after it.
class EveryKernelTest : public ::testing::TestWithParam<Base64Kernel> {
 protected:
  void SetUp() override {
    if (!IsBase64KernelSupported(GetParam())) {
      GTEST_SKIP() << Base64KernelName(GetParam()) << ": not in this build, or this CPU lacks it";
    }
  }
  void TearDown() override { ForceBase64Kernel(Base64Kernel::kAuto); }
};

inline std::string KernelName(const ::testing::TestParamInfo<Base64Kernel>& p) {
  return Base64KernelName(p.param);
}

}  // namespace oxtarn::test
