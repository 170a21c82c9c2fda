/*
 * Wraps file and standard-stream access for the command: reading a whole file, a chunked input
 * stream, and an output file that only takes effect when committed. A name of "-" selects standard
 * input or output; these are set to binary mode on Windows and are never closed or committed.
 * OutputFile is used as Open, any number of Write calls, then Commit. Anything opened and not
 * committed is dropped by Discard, which the destructor also calls. Failures come back as reason
 * text taken from errno or from the last system error.
 */
#include "files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace oxtarn::tool {
namespace {

// Reads 64 KiB chunks until a short read, which means either end of file or an error; ferror tells
// which. An empty stream gives empty data and true.
bool ReadStream(std::FILE* stream, std::string& data) {
  char chunk[64 * 1024];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, stream);
    data.append(chunk, got);
    if (got < sizeof chunk) return !std::ferror(stream);
  }
}

}  // namespace

// An errno of 0 means the failing call set none, so "unknown error" is shown rather than the text
// strerror gives for 0.
std::string ErrorText(int error) { return error == 0 ? "unknown error" : std::strerror(error); }

std::string LastErrorText() {
  char text[256];
  const size_t n = SystemErrorText(LastSystemError(), text, sizeof text);
  // SystemErrorText returns 0 when it has no text, which falls back to "unknown error".
  return n == 0 ? "unknown error" : std::string(text, n);
}

bool IsDash(const std::string& name) { return name == "-"; }

void SetBinaryMode(std::FILE* stream) {
#if defined(_WIN32)
  _setmode(_fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}

std::string Shown(const std::string& name) { return IsDash(name) ? "standard input" : "\"" + name + "\""; }

bool ReadWhole(const std::string& name, std::string& data, std::string& reason) {
  data.clear();
  if (IsDash(name)) {
    SetBinaryMode(stdin);
    // errno is cleared so that a value left from an earlier call is not reported as this read's
    // cause.
    errno = 0;
    if (ReadStream(stdin, data)) return true;
    reason = ErrorText(errno);
    return false;
  }
  errno = 0;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    reason = ErrorText(errno);
    return false;
  }
  errno = 0;
  const bool ok = ReadStream(file, data);
  // errno is saved before fclose, which may change it.
  const int error = errno;
  std::fclose(file);
  if (!ok) reason = ErrorText(error);
  return ok;
}

InputStream::~InputStream() {
  // Standard input is borrowed, so only a stream this object opened is closed.
  if (owned_) std::fclose(file_);
}

bool InputStream::Open(const std::string& name, std::string& reason) {
  if (IsDash(name)) {
    SetBinaryMode(stdin);
    file_ = stdin;
    return true;
  }
  errno = 0;
  file_ = std::fopen(name.c_str(), "rb");
  if (file_ == nullptr) {
    reason = ErrorText(errno);
    return false;
  }
  owned_ = true;
  return true;
}

bool InputStream::Read(char* buffer, size_t size, size_t& got, std::string& reason) {
  errno = 0;
  got = std::fread(buffer, 1, size, file_);
  // A short read without the error flag is end of file and counts as success; the caller sees got
  // < size, and 0 once the input is used up.
  if (got == size || !std::ferror(file_)) return true;
  reason = ErrorText(errno);
  return false;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& name, std::string& reason) {
  if (IsDash(name)) {
    // Pending stdio output is flushed first, because the data then goes through the raw handle and
    // would otherwise overtake text already printed.
    std::fflush(stdout);
    file_.handle = StandardOutputHandle();
    toStdout_ = true;
    if (file_.handle != kNoFileHandle) return true;
    reason = "there is no standard output";
    return false;
  }
  // open_ records that a pending output exists, so that Commit and Discard act only when there is
  // one.
  open_ = BeginOutputFile(View<HostChar>(name.data(), name.size()), file_);
  if (!open_) reason = LastErrorText();
  return open_;
}

bool OutputFile::Write(const char* data, size_t size, std::string& reason) {
  // Writes in pieces of at most 1 GiB so that each count fits WriteBuffer's uint32_t; 3 GiB goes
  // out in three calls.
  constexpr size_t kMostAtOnce = size_t(1) << 30;
  while (size > 0) {
    const uint32_t count = static_cast<uint32_t>(size < kMostAtOnce ? size : kMostAtOnce);
    const uint32_t put = WriteBuffer(file_.handle, data, count);
    // A short write counts as a failure; the bytes written so far are not retried.
    if (put != count) {
      reason = LastErrorText();
      return false;
    }
    data += count;
    size -= count;
  }
  return true;
}

bool OutputFile::Commit(std::string& reason) {
  // Standard output has nothing to commit, and a second Commit returns true because open_ was
  // already cleared.
  if (toStdout_ || !open_) return true;
  // Cleared before committing, so the destructor's Discard leaves this file alone afterwards,
  // whether or not the commit worked.
  open_ = false;
  if (CommitOutputFile(file_)) return true;
  reason = LastErrorText();
  return false;
}

void OutputFile::Discard() {
  // Only a pending output is discarded; standard output and an already committed file are left as
  // they are.
  if (open_) DiscardOutputFile(file_);
  open_ = false;
}

}  // namespace oxtarn::tool
