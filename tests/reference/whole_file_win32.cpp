// The system calls only the whole-file reference makes, over Windows.
#include <windows.h>

#include "common/buffer.h"
#include "common/fault.h"
#include "fileio/name.h"
#include "reference/whole_file.h"

namespace oxtarn {
namespace {

HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

uint32_t SeekFile(FileHandle handle, int32_t distance, uint8_t method) {
  return SetFilePointer(AsHandle(handle), distance, nullptr, method);
}

uint32_t QueryFileSize(FileHandle handle) { return GetFileSize(AsHandle(handle), nullptr); }

// One ReadFile call: a disk file delivers every byte that exists, a pipe
// what it holds. A pipe whose writer has gone fails with ERROR_BROKEN_PIPE,
// which is its end: 0, like every failure.
uint32_t ReadBuffer(FileHandle handle, void* buffer, uint32_t count) {
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle), buffer, count, &got, nullptr)) return 0;
  return got;
}

bool IsDiskFile(FileHandle handle) {
  if (PlatformCallFails()) {
    SetLastError(ERROR_IO_DEVICE);
    return false;
  }
  return GetFileType(AsHandle(handle)) == FILE_TYPE_DISK;
}

void DeleteFileByName(HostText name) {
  Buffer<HostChar> path;
  if (!TerminatedName(name, path)) return;
#if defined(OXTARN_UNICODE)
  DeleteFileW(path.data());
#else
  DeleteFileA(path.data());
#endif
}

}  // namespace oxtarn
