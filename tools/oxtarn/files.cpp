#include "files.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fileio/fileio.h"

namespace oxtarn::tool {
namespace {

bool ReadStream(std::FILE* stream, std::string& data) {
  char chunk[64 * 1024];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, stream);
    data.append(chunk, got);
    if (got < sizeof chunk) return !std::ferror(stream);
  }
}

#if defined(_WIN32)
// The system's text for a Windows error, without the closing period and line
// break, to read like strerror's.
std::string WindowsErrorText(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length != 0 ? std::string(text, length) : "error " + std::to_string(error);
  LocalFree(text);
  while (!result.empty() &&
         (result.back() == '\r' || result.back() == '\n' || result.back() == '.' || result.back() == ' ')) {
    result.pop_back();
  }
  return result;
}

HANDLE HandleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// Whether `name` is there and is a plain file on a disk (not a device such as
// NUL, a pipe or a folder).
enum class Existing { kNone, kRegular, kOther };
Existing Classify(const std::string& name) {
  const HANDLE handle = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Existing::kNone;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(handle);
  return regular ? Existing::kRegular : Existing::kOther;
}
#endif

}  // namespace

std::string ErrorText(int error) { return error == 0 ? "unknown error" : std::strerror(error); }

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

InputStream::~InputStream() {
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
  if (got == size || !std::ferror(file_)) return true;
  reason = ErrorText(errno);
  return false;
}

bool InputStream::KnownSize(uint64_t& size) const {
#if defined(_WIN32)
  struct _stat64 status;
  if (_fstat64(_fileno(file_), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return false;
#else
  struct stat status;
  if (fstat(fileno(file_), &status) != 0 || !S_ISREG(status.st_mode)) return false;
#endif
  size = static_cast<uint64_t>(status.st_size);
  return true;
}

OutputFile::~OutputFile() { Discard(); }

#if defined(_WIN32)

bool OutputFile::Open(const std::string& name, std::string& reason) {
  if (IsDash(name)) {
    SetBinaryMode(stdout);
    file_ = stdout;
    toStdout_ = true;
    return true;
  }
  target_ = name;
  if (Classify(name) != Existing::kOther) return CreateTemporary(reason);
  // A device such as NUL cannot be replaced, only written to.
  errno = 0;
  file_ = std::fopen(name.c_str(), "wb");
  if (file_ == nullptr) reason = ErrorText(errno);
  return file_ != nullptr;
}

bool OutputFile::CreateTemporary(std::string& reason) {
  const DWORD process = GetCurrentProcessId(), start = GetTickCount();
  for (DWORD attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".oxtarn-%lx-%lx", static_cast<unsigned long>(process),
                  static_cast<unsigned long>(start + attempt));
    const std::string name = target_ + suffix;
    // CREATE_NEW: only a name that nothing holds yet becomes ours.
    const HANDLE handle =
        CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      reason = WindowsErrorText(error);
      return false;
    }
    temporary_ = name;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
      volume_ = info.dwVolumeSerialNumber;
      indexHigh_ = info.nFileIndexHigh;
      indexLow_ = info.nFileIndexLow;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    file_ = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (file_ == nullptr) {
      reason = ErrorText(errno);
      if (descriptor < 0)
        CloseHandle(handle);
      else
        _close(descriptor);
      Discard();
      return false;
    }
    return true;
  }
  reason = WindowsErrorText(ERROR_FILE_EXISTS);
  return false;
}

bool OutputFile::SameFileAsCreated() const {
  const HANDLE handle =
      CreateFileA(temporary_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool same = GetFileInformationByHandle(handle, &info) && info.dwVolumeSerialNumber == volume_ &&
                    info.nFileIndexHigh == indexHigh_ && info.nFileIndexLow == indexLow_;
  CloseHandle(handle);
  return same;
}

bool OutputFile::Commit(std::string& reason) {
  errno = 0;
  if (std::fflush(file_) != 0) {
    reason = ErrorText(errno);
    return false;
  }
  if (toStdout_) return true;
  if (!temporary_.empty() && !FlushFileBuffers(HandleOf(file_))) {
    reason = WindowsErrorText(GetLastError());
    return false;
  }
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) {
    reason = ErrorText(errno);
    return false;
  }
  if (temporary_.empty()) return true;
  if (!MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = WindowsErrorText(GetLastError());
    return false;
  }
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (file_ != nullptr && !toStdout_) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty() && SameFileAsCreated()) DeleteFileA(temporary_.c_str());
  temporary_.clear();
}

#else

bool OutputFile::Open(const std::string& name, std::string& reason) {
  if (IsDash(name)) {
    file_ = stdout;
    toStdout_ = true;
    return true;
  }
  target_ = name;
  struct stat existing;
  const bool exists = stat(name.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or a pipe cannot be replaced, only written to.
    errno = 0;
    file_ = std::fopen(name.c_str(), "wb");
    if (file_ == nullptr) reason = ErrorText(errno);
    return file_ != nullptr;
  }
  if (exists) {
    // Replacing a file must not get round its being read-only.
    if (access(name.c_str(), W_OK) != 0) {
      reason = ErrorText(errno);
      return false;
    }
    // Through a symbolic link, the file it leads to is replaced; the link stays.
    if (char* real = realpath(name.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  if (!CreateTemporary(reason)) return false;
  // The new file takes the old one's place with its permissions and owner.
  const int descriptor = fileno(file_);
  if (exists) {
    (void)!fchown(descriptor, existing.st_uid, existing.st_gid);
    (void)!fchmod(descriptor, existing.st_mode & 07777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    (void)!fchmod(descriptor, 0666 & ~mask);
  }
  return true;
}

bool OutputFile::CreateTemporary(std::string& reason) {
  const std::string pattern = target_ + ".oxtarn-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  errno = 0;
  // mkstemp creates the name exclusively, so the file is this call's alone.
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    reason = ErrorText(errno);
    return false;
  }
  temporary_ = name.data();
  struct stat created;
  if (fstat(descriptor, &created) == 0) {
    device_ = static_cast<uint64_t>(created.st_dev);
    inode_ = static_cast<uint64_t>(created.st_ino);
  }
  file_ = fdopen(descriptor, "wb");
  if (file_ == nullptr) {
    reason = ErrorText(errno);
    if (SameFileAsCreated()) unlink(temporary_.c_str());
    close(descriptor);
    temporary_.clear();
    return false;
  }
  return true;
}

bool OutputFile::SameFileAsCreated() const {
  struct stat now;
  return lstat(temporary_.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
         static_cast<uint64_t>(now.st_dev) == device_ && static_cast<uint64_t>(now.st_ino) == inode_;
}

bool OutputFile::Commit(std::string& reason) {
  errno = 0;
  if (std::fflush(file_) != 0) {
    reason = ErrorText(errno);
    return false;
  }
  if (toStdout_) return true;
  // On the disk before it takes the old file's place, so that a crash leaves
  // the old content or the new, never an empty file.
  if (!temporary_.empty() && fsync(fileno(file_)) != 0) {
    reason = ErrorText(errno);
    return false;
  }
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) {
    reason = ErrorText(errno);
    return false;
  }
  if (!temporary_.empty() && rename(temporary_.c_str(), target_.c_str()) != 0) {
    reason = ErrorText(errno);
    return false;
  }
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  // Removed while still open, so that the name checked is the file written.
  if (!temporary_.empty() && SameFileAsCreated()) unlink(temporary_.c_str());
  temporary_.clear();
  if (file_ != nullptr && !toStdout_) std::fclose(file_);
  file_ = nullptr;
}

#endif

bool OutputFile::Write(const char* data, size_t size, std::string& reason) {
  errno = 0;
  if (std::fwrite(data, 1, size, file_) == size) return true;
  reason = ErrorText(errno);
  return false;
}

}  // namespace oxtarn::tool
