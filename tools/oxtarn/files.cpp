#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "fileio/fileio.h"

namespace oxtarn::tool {
namespace {

std::string ErrorText(int error) { return error == 0 ? "unknown error" : std::strerror(error); }

bool ReadStream(std::FILE* stream, std::string& data) {
  char chunk[64 * 1024];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, stream);
    data.append(chunk, got);
    if (got < sizeof chunk) return !std::ferror(stream);
  }
}

}  // namespace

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
  const int error = errno;
  std::fclose(file);
  if (!ok) reason = ErrorText(error);
  return ok;
}

bool WriteWhole(const std::string& name, const std::string& data, bool append, std::string& reason) {
  errno = 0;
  std::FILE* file = stdout;
  if (IsDash(name)) {
    SetBinaryMode(stdout);
  } else {
    file = std::fopen(name.c_str(), append ? "ab" : "wb");
    if (file == nullptr) {
      reason = ErrorText(errno);
      return false;
    }
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  ok = (std::fflush(file) == 0) && ok;
  int error = errno;
  if (file != stdout && std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) reason = ErrorText(error);
  return ok;
}

std::string ProbeUnreadable(const std::string& name, bool& empty) {
  empty = false;
  errno = 0;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return ErrorText(errno);
  char first;
  errno = 0;
  const size_t got = std::fread(&first, 1, 1, file);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return ErrorText(error);
  if (got == 0) {
    empty = true;
    return "the file is empty";
  }
  std::error_code ignored;
  const auto size = std::filesystem::file_size(name, ignored);
  if (!ignored && size > kMaxContentSize) return "larger than the 2147483647 bytes the plug-in reads";
  return "the read failed";
}

WriteProbe ProbeWritable(const std::string& name, std::string& reason) {
  errno = 0;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  const int readError = errno;
  if (file == nullptr && readError == ENOENT) {
    // Nothing there: find out why it cannot be created, and leave nothing.
    errno = 0;
    file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
      reason = ErrorText(errno);
      return WriteProbe::kRefused;
    }
    std::fclose(file);
    std::remove(name.c_str());
    return WriteProbe::kCreatable;
  }
  if (file != nullptr) std::fclose(file);
  // It exists: appending opens it for writing without changing it.
  errno = 0;
  file = std::fopen(name.c_str(), "ab");
  if (file == nullptr) {
    reason = ErrorText(errno);
    return WriteProbe::kRefused;
  }
  std::fclose(file);
  return WriteProbe::kWritable;
}

}  // namespace oxtarn::tool
