// The system calls only the whole-file reference makes, over POSIX.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/buffer.h"
#include "common/fault.h"
#include "fileio/name.h"
#include "reference/whole_file.h"

namespace oxtarn {
namespace {

int Descriptor(FileHandle handle) { return static_cast<int>(handle); }

}  // namespace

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

bool IsDiskFile(FileHandle handle) {
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  struct stat st;
  return fstat(Descriptor(handle), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteFileByName(HostText name) {
  Buffer<HostChar> path;
  if (TerminatedName(name, path)) unlink(path.data());
}

}  // namespace oxtarn
