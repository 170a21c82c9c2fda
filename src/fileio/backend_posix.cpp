#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/buffer.h"
#include "fileio/backend.h"
#include "fileio/name.h"

namespace oxtarn {
namespace {

static_assert(sizeof(HostChar) == 1, "natively, names are bytes");

int Descriptor(FileHandle handle) { return static_cast<int>(handle); }

}  // namespace

// POSIX has no share modes: the share bits are accepted and have no effect.
FileHandle OpenFileWithMode(HostText name, uint32_t mode) {
  Buffer<HostChar> path;
  if (!TerminatedName(name, path)) return kInvalidFileHandle;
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
  int fd;
  do {
    fd = open(path.data(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kInvalidFileHandle : fd;
}

bool CloseFileHandle(FileHandle handle) { return close(Descriptor(handle)) == 0; }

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
  struct stat st;
  return fstat(STDIN_FILENO, &st) == 0 ? STDIN_FILENO : kNoFileHandle;
}

bool IsDiskFile(FileHandle handle) {
  struct stat st;
  return fstat(Descriptor(handle), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteFileByName(HostText name) {
  Buffer<HostChar> path;
  if (TerminatedName(name, path)) unlink(path.data());
}

}  // namespace oxtarn
