// The whole path of an installer's call, from its string stack to the files
// on disk, against a model written here with std::string from the rules
// alone: the request's fields, the markers and the "*" rule, the tolerant
// decoder, and what becomes of each file. oxtarn::Oxtarn runs the request,
// oxtarn::Extract /LENIENT the same names (with a right or a wrong /SHA256=).
// After each call every file of the scratch folder is compared.
//
// Input: a flags byte (kernel, "*" in the tag, a request built of pieces, an
// earlier output, the digest), the tag's length, where its "*" goes, the
// tag, the count of request pieces and the pieces, then the text, in which
// bytes 1 to 4 stand for the start marker, the end marker, and the parts of
// the start marker before and after its "*".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/host_stack.h"
#include "plugin/export.h"
#include "scratch.h"
#include "shared.h"
#include "text/base64.h"
#include "text/sha256.h"
#include "utf16_model.h"

namespace {

namespace fs = std::filesystem;
using oxtarn::Base64Kernel;
using Files = std::map<std::string, std::string>;

// --- the model ---

// The request's field `index`: the text between the index-th separator and
// the next one; empty unless that next one exists.
std::string Field(const std::string& request, size_t index) {
  std::vector<std::string> pieces(1);
  for (char c : request) {
    if (c == '|') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return index + 1 < pieces.size() ? pieces[index] : std::string();
}

std::string UpToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

// The text after the first occurrence of `marker`, or all of it.
std::string After(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  return at == std::string::npos ? text : text.substr(at + marker.size());
}

// The block under `tag`; false when the start marker as written is absent.
bool Cut(const std::string& text, const std::string& tag, std::string& block) {
  const std::string start = "<" + tag + ">", end = "</" + tag + ">";
  if (text.find(start) == std::string::npos) return false;
  std::string rest = text, opening = start;
  const size_t star = start.find('*');
  if (star != std::string::npos) {
    rest = After(rest, start.substr(0, star));
    opening = start.substr(star + 1);
  }
  rest = After(rest, opening);
  block = rest.substr(0, rest.find(end));
  return true;
}

constexpr uint32_t kPad = 0xFFFFFFFFu;  // "=" takes part in the arithmetic as all ones
constexpr int kSkipped = -1;

int DigitValue(unsigned char c) {
  static const std::string standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const std::string urlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  size_t at = standard.find(static_cast<char>(c));
  if (at == std::string::npos) at = urlSafe.find(static_cast<char>(c));
  return at == std::string::npos ? kSkipped : static_cast<int>(at);
}

// Appends a full group's bytes; false when a pad in its third or fourth
// place ends the decoding.
bool DecodeGroup(const std::vector<uint32_t>& g, std::string& out) {
  out += static_cast<char>(static_cast<uint8_t>((g[0] << 2) | (g[1] >> 4)));
  if (g[2] == kPad) return false;
  out += static_cast<char>(static_cast<uint8_t>((g[1] << 4) | (g[2] >> 2)));
  if (g[3] == kPad) return false;
  out += static_cast<char>(static_cast<uint8_t>((g[2] << 6) | g[3]));
  return true;
}

std::string Decode(const std::string& block) {
  std::string out;
  std::vector<uint32_t> group;
  size_t digits = 0;  // not counting pads
  for (unsigned char c : block) {
    if (c == '=') {
      group.push_back(kPad);
    } else {
      const int value = DigitValue(c);
      if (value == kSkipped) continue;
      group.push_back(static_cast<uint32_t>(value));
      ++digits;
    }
    if (group.size() == 4) {
      if (!DecodeGroup(group, out)) return out;
      group.clear();
    }
  }
  // Pads complete the digit count to a multiple of four; a group they do
  // not fill is dropped.
  const size_t pads = (4 - digits % 4) % 4;
  if (!group.empty() && group.size() + pads >= 4) {
    group.resize(4, kPad);
    DecodeGroup(group, out);
  }
  return out;
}

bool IsConsole(const std::string& name) {
  return name.size() == 3 && (name[0] | 0x20) == 'c' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'n';
}

bool Creatable(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

enum class Digest { kNone, kRight, kWrong };

// What one call does to `files` (the scratch folder; standard input is
// empty); true when it reports success.
bool ModelCall(Files& files, const std::string& input, const std::string& tag, const std::string& output,
               Digest digest) {
  if (IsConsole(input)) return false;
  const auto in = files.find(input);
  std::string block;
  // A UTF-16 text is read as UTF-8.
  if (in == files.end() || !Cut(oxtarn::fuzz::AsReadText(in->second), tag, block) || !Creatable(output))
    return false;
  if (digest == Digest::kWrong) return false;  // the output's name keeps what it had
  files[output] = Decode(block);
  return true;
}

// --- the real thing ---

fs::path scratch, home;
constexpr const char* kScratchPrefix = "fuzz_whole_path.scratch.";
std::vector<Base64Kernel> kernels;

void RemoveScratch() {
  std::error_code ignored;
  if (!home.empty()) fs::current_path(home, ignored);
  fs::remove_all(scratch, ignored);
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) std::abort();
}

Files Listing() {
  Files files;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        entry.is_regular_file()
            ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())
            : std::string("\0<not a file>", 13);
  }
  return files;
}

void Reset(const Files& files) {
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch)) fs::remove_all(entry.path());
  for (const auto& [name, bytes] : files) WriteBytes(scratch / name, bytes);
}

std::string Show(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void ShowFiles(const char* title, const Files& files) {
  std::fprintf(stderr, "  %s:\n", title);
  for (const auto& [name, bytes] : files) {
    std::fprintf(stderr, "    \"%s\": \"%s\"\n", Show(name).c_str(), Show(bytes).c_str());
  }
}

[[noreturn]] void Differ(const char* call, const std::string& what, const Files& before,
                         const Files& expected, const Files& actual, Base64Kernel kernel) {
  std::fprintf(stderr, "whole path and model differ: %s, %s (kernel %s)\n", call, what.c_str(),
               oxtarn::Base64KernelName(kernel));
  ShowFiles("before", before);
  ShowFiles("model", expected);
  ShowFiles("actual", actual);
  std::error_code ignored;
  fs::current_path(home, ignored);
  std::abort();
}

// The installer's stack: entries of `string size` characters, released by
// the plug-in with free() natively.
class Stack {
 public:
  static constexpr size_t kStringSize = 1024;
  ~Stack() {
    while (top_ != nullptr) {
      oxtarn::HostStackEntry* next = top_->next;
      std::free(top_);
      top_ = next;
    }
  }
  void Push(const std::string& text) {
    auto* entry = static_cast<oxtarn::HostStackEntry*>(
        std::calloc(1, offsetof(oxtarn::HostStackEntry, text) + kStringSize * sizeof(oxtarn::HostChar)));
    const size_t n = text.size() < kStringSize - 1 ? text.size() : kStringSize - 1;
    for (size_t i = 0; i < n; ++i) entry->text[i] = text[i];
    entry->next = top_;
    top_ = entry;
  }
  oxtarn::HostStackEntry** cell() { return &top_; }
  size_t depth() const {
    size_t n = 0;
    for (const oxtarn::HostStackEntry* e = top_; e != nullptr; e = e->next) ++n;
    return n;
  }
  std::string TopText() const { return top_ == nullptr ? std::string("<empty>") : std::string(top_->text); }

 private:
  oxtarn::HostStackEntry* top_ = nullptr;
};

std::string HexDigest(const std::string& bytes) {
  oxtarn::Sha256 sha;
  oxtarn::Sha256Init(sha);
  oxtarn::Sha256Update(sha, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  uint8_t digest[oxtarn::kSha256Size];
  oxtarn::Sha256Final(sha, digest);
  char hex[2 * oxtarn::kSha256Size];
  oxtarn::FormatSha256Hex(digest, hex);
  return std::string(hex, sizeof hex);
}

// The input, taken apart.
struct Case {
  Base64Kernel kernel;
  bool pieces;         // the request built of pieces, not "|in.txt|TAG|out.bin|"
  bool earlierOutput;  // out.bin exists beforehand
  Digest digest;
  std::string tag, request, text;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Take(size_t n) {
    const size_t k = n < size_ - at_ ? n : size_ - at_;
    std::string s(reinterpret_cast<const char*>(data_) + at_, k);
    at_ += k;
    return s;
  }
  std::string Rest() { return Take(size_ - at_); }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0;
};

Case Parse(const uint8_t* data, size_t size) {
  Reader r(data, size);
  Case c;
  const uint8_t flags = r.Byte();
  c.kernel = kernels[(flags & 3) % kernels.size()];
  const bool star = (flags & 4) != 0;
  c.pieces = (flags & 8) != 0;
  c.earlierOutput = (flags & 16) != 0;
  c.digest = static_cast<Digest>(((flags >> 5) & 3) % 3);
  const size_t tagSize = r.Byte() % 12;
  const uint8_t starAt = r.Byte();
  c.tag = r.Take(tagSize);
  if (star) c.tag.insert(starAt % (c.tag.size() + 1), 1, '*');
  // A "|" in the tag can make a name of its bytes: without "/" it stays in
  // the scratch folder.
  std::string name;
  for (char ch : c.tag) {
    if (ch != '/') name += ch;
  }
  c.tag = name;
  c.request = "|in.txt|" + c.tag + "|out.bin|";
  if (c.pieces) {
    const std::string pieces[] = {"|", "in.txt", "out.bin", c.tag, "x", "|", "CoN", "in.txt|"};
    c.request.clear();
    for (size_t n = r.Byte() % 12; n > 0; --n) c.request += pieces[r.Byte() % 8];
  }
  const std::string start = "<" + c.tag + ">", end = "</" + c.tag + ">";
  const size_t split = start.find('*');
  const std::string stand[] = {start, end, start.substr(0, split),
                               split == std::string::npos ? std::string() : start.substr(split + 1)};
  for (char ch : r.Rest()) {
    if (ch >= 1 && ch <= 4) {
      c.text += stand[ch - 1];
    } else {
      c.text += ch;
    }
  }
  return c;
}

Files Before(const Case& c) {
  Files files = {{"in.txt", c.text}};
  if (c.earlierOutput) files["out.bin"] = "an earlier output";
  return files;
}

void RunOxtarn(const Case& c) {
  const Files before = Before(c);
  Reset(before);
  const std::string request = UpToZero(c.request);
  Files expected = before;
  ModelCall(expected, Field(request, 1), Field(request, 2), Field(request, 3), Digest::kNone);
  Stack stack;
  stack.Push(c.request);
  Oxtarn(nullptr, static_cast<int>(Stack::kStringSize), nullptr, stack.cell(), nullptr);
  const Files actual = Listing();
  const std::string what = "request \"" + Show(c.request) + "\"";
  if (stack.depth() != 0)
    Differ("Oxtarn", what + ": the stack is not empty", before, expected, actual, c.kernel);
  if (actual != expected) Differ("Oxtarn", what + ": the files", before, expected, actual, c.kernel);
}

void RunExtract(const Case& c) {
  const Files before = Before(c);
  Reset(before);
  const std::string tag = UpToZero(c.tag);
  Files expected = before;
  std::string block;
  std::string digest;
  if (c.digest != Digest::kNone) {
    const bool cut = Cut(c.text, tag, block);
    digest = HexDigest(cut ? Decode(block) + (c.digest == Digest::kWrong ? "x" : "") : "x");
  }
  const bool ok = ModelCall(expected, "in.txt", tag, "out.bin", c.digest);
  Stack stack;
  stack.Push("out.bin");
  stack.Push(c.tag);
  stack.Push("in.txt");
  if (!digest.empty()) stack.Push("/SHA256=" + digest);
  stack.Push("/LENIENT");
  Extract(nullptr, static_cast<int>(Stack::kStringSize), nullptr, stack.cell(), nullptr);
  const Files actual = Listing();
  const std::string result = stack.TopText();
  const std::string what = "tag \"" + Show(c.tag) + "\"" + (digest.empty() ? "" : " /SHA256=" + digest) +
                           ", result \"" + Show(result) + "\"";
  if (stack.depth() != 1)
    Differ("Extract", what + ": not one result on the stack", before, expected, actual, c.kernel);
  if (ok != (result == "ok") || (!ok && result.rfind("error: ", 0) != 0)) {
    Differ("Extract", what + ": the result", before, expected, actual, c.kernel);
  }
  if (actual != expected) Differ("Extract", what + ": the files", before, expected, actual, c.kernel);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  const fs::path self = fs::absolute((*argv)[0]);
  RemoveLeftScratch(self.parent_path(), kScratchPrefix);
  scratch = self.parent_path() / (kScratchPrefix + std::to_string(getpid()));
  fs::create_directories(scratch);
  home = fs::current_path();
  std::atexit(RemoveScratch);
  // "CON" in a request reads standard input: an empty one here.
  const int empty = open("/dev/null", O_RDONLY);
  if (empty < 0 || dup2(empty, STDIN_FILENO) < 0) std::abort();
  kernels = oxtarn::test::SupportedKernels();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const Case c = Parse(data, size);
  if (!oxtarn::ForceBase64Kernel(c.kernel)) std::abort();
  // Names in a request are relative to the current folder: the scratch one,
  // for the calls only, so that libFuzzer's own relative paths still work.
  fs::current_path(scratch);
  RunOxtarn(c);
  RunExtract(c);
  fs::current_path(home);
  return 0;
}
