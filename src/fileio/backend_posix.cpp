#include <errno.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/buffer.h"
#include "common/fault.h"
#include "fileio/backend.h"
#include "fileio/name.h"

namespace oxtarn {
namespace {

static_assert(sizeof(HostChar) == 1, "natively, names are bytes");

int Descriptor(FileHandle handle) { return static_cast<int>(handle); }

// open(2) of a name up to its first zero; an empty name fails as missing.
FileHandle OpenByName(HostText name, int flags) {
  if (PlatformCallFails()) {
    errno = EIO;
    return kInvalidFileHandle;
  }
  Buffer<HostChar> path;
  if (!TerminatedName(name, path)) {
    errno = ENOENT;
    return kInvalidFileHandle;
  }
  int fd;
  do {
    fd = open(path.data(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kInvalidFileHandle : fd;
}

}  // namespace

// POSIX has no share modes: the share bits are accepted and have no effect.
FileHandle OpenFileWithMode(HostText name, uint32_t mode) {
  const uint32_t access = mode & 0xFFFF0000u;
  const uint32_t disposition = (mode >> 8) & 0xFFu;
  int flags = O_CLOEXEC;
  if ((access & kGenericRead) && (access & kGenericWrite)) {
    flags |= O_RDWR;
  } else if (access & kGenericWrite) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (disposition == kCreateAlways) flags |= O_CREAT | O_TRUNC;
  return OpenByName(name, flags);
}

// An injected failure still closes: a failed close leaves no descriptor.
bool CloseFileHandle(FileHandle handle) {
  const bool closed = close(Descriptor(handle)) == 0;
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  return closed;
}

uint32_t SeekFile(FileHandle handle, int32_t distance, uint8_t method) {
  const int whence = method == kSeekBegin ? SEEK_SET : method == kSeekEnd ? SEEK_END : SEEK_CUR;
  const off_t at = lseek(Descriptor(handle), distance, whence);
  return at < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
}

uint32_t QueryFileSize(FileHandle handle) {
  struct stat st;
  if (fstat(Descriptor(handle), &st) != 0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(st.st_size);
}

// read() may stop short of the count on any file: go on until the count is
// met, the end is reached or an error stops it.
uint32_t ReadBuffer(FileHandle handle, void* buffer, uint32_t count) {
  uint8_t* at = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = read(Descriptor(handle), at + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

uint32_t WriteBuffer(FileHandle handle, const void* buffer, uint32_t count) {
  if (PlatformCallFails()) {
    errno = EIO;
    return 0;
  }
  const uint8_t* at = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t put = write(Descriptor(handle), at + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<uint32_t>(put);
  }
  return done;
}

FileHandle StandardInputHandle() {
  if (PlatformCallFails()) {
    errno = EIO;
    return kNoFileHandle;
  }
  struct stat st;
  return fstat(STDIN_FILENO, &st) == 0 ? STDIN_FILENO : kNoFileHandle;
}

bool IsDiskFile(FileHandle handle) {
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  struct stat st;
  return fstat(Descriptor(handle), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadChunk(FileHandle handle, void* buffer, uint32_t count, uint32_t& got) {
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  for (;;) {
    const ssize_t n = read(Descriptor(handle), buffer, count);
    if (n >= 0) {
      got = static_cast<uint32_t>(n);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

uint64_t FilePosition(FileHandle handle) {
  if (PlatformCallFails()) {
    errno = EIO;
    return kNoPosition;
  }
  const off_t at = lseek(Descriptor(handle), 0, SEEK_CUR);
  return at < 0 ? kNoPosition : static_cast<uint64_t>(at);
}

bool SeekFileTo(FileHandle handle, uint64_t position) {
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  const off_t at = static_cast<off_t>(position);
  return lseek(Descriptor(handle), at, SEEK_SET) == at;
}

bool TruncateFileAt(FileHandle handle, uint64_t size) {
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  int done;
  do {
    done = ftruncate(Descriptor(handle), static_cast<off_t>(size));
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

size_t SystemErrorText(uint32_t code, HostChar* out, size_t capacity) {
  const char* text = strerror(static_cast<int>(code));
  size_t n = 0;
  while (n < capacity && text[n] != 0) {
    out[n] = text[n];
    ++n;
  }
  return n;
}

FileHandle StandardOutputHandle() {
  struct stat st;
  return fstat(STDOUT_FILENO, &st) == 0 ? STDOUT_FILENO : kNoFileHandle;
}

FileHandle OpenOutputFile(HostText name, bool inPlace) {
  return OpenByName(name, O_WRONLY | O_CLOEXEC | (inPlace ? 0 : O_CREAT | O_TRUNC));
}

SameFile NamesFile(HostText name, const FileIdentity& identity) {
  if (PlatformCallFails()) {
    errno = EIO;
    return SameFile::kUnknown;
  }
  Buffer<HostChar> path;
  struct stat named;
  if (IsEmptyName(name)) return SameFile::kNo;
  if (!TerminatedName(name, path)) return SameFile::kUnknown;
  if (stat(path.data(), &named) != 0) return SameFile::kNo;
  const bool same = static_cast<uint64_t>(named.st_dev) == identity.device &&
                    static_cast<uint64_t>(named.st_ino) == identity.file;
  return same ? SameFile::kYes : SameFile::kNo;
}

// Without share modes the input needs no reopening.
FileHandle ReopenInputShared(HostText /*name*/, FileHandle handle, uint64_t /*position*/) { return handle; }

bool IdentifyFile(FileHandle handle, FileIdentity& identity) {
  struct stat st;
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  if (fstat(Descriptor(handle), &st) != 0) return false;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.file = static_cast<uint64_t>(st.st_ino);
  identity.regular = S_ISREG(st.st_mode);
  identity.size = static_cast<uint64_t>(st.st_size);
  return true;
}

// lstat does not follow a final symbolic link: a link to the file is not it.
void RemoveFileIfSame(HostText name, const FileIdentity& identity) {
  Buffer<HostChar> path;
  struct stat named;
  if (PlatformCallFails() || !identity.regular) return;
  if (!TerminatedName(name, path) || lstat(path.data(), &named) != 0) return;
  if (S_ISREG(named.st_mode) && static_cast<uint64_t>(named.st_dev) == identity.device &&
      static_cast<uint64_t>(named.st_ino) == identity.file) {
    unlink(path.data());
  }
}

void DeleteFileByName(HostText name) {
  Buffer<HostChar> path;
  if (TerminatedName(name, path)) unlink(path.data());
}

}  // namespace oxtarn
