#include <windows.h>

#include "common/buffer.h"
#include "fileio/backend.h"
#include "fileio/name.h"

namespace oxtarn {
namespace {

#if defined(OXTARN_UNICODE)
static_assert(sizeof(HostChar) == sizeof(WCHAR), "Unicode builds pass UTF-16 names");
#define OXTARN_CREATE_FILE CreateFileW
#define OXTARN_DELETE_FILE DeleteFileW
#else
static_assert(sizeof(HostChar) == 1, "ANSI builds pass names in the ANSI code page");
#define OXTARN_CREATE_FILE CreateFileA
#define OXTARN_DELETE_FILE DeleteFileA
#endif

HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

}  // namespace

// The mode word packs CreateFile's arguments; the attribute bits are the
// access bits 16-28, which the two modes in use leave clear.
FileHandle OpenFileWithMode(HostText name, uint32_t mode) {
  Buffer<HostChar> path;
  if (!TerminatedName(name, path)) return kInvalidFileHandle;
  const DWORD access = mode & 0xFFFF0000u;
  const DWORD share = mode & 0xFFu;
  const DWORD disposition = (mode >> 8) & 0xFFu;
  const DWORD attributes = (mode >> 16) & 0x1FFFu;
  const HANDLE handle = OXTARN_CREATE_FILE(path.data(), access, share, nullptr, disposition,
                                           attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? kInvalidFileHandle : FromHandle(handle);
}

bool CloseFileHandle(FileHandle handle) { return CloseHandle(AsHandle(handle)) != FALSE; }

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

uint32_t WriteBuffer(FileHandle handle, const void* buffer, uint32_t count) {
  DWORD put = 0;
  if (!WriteFile(AsHandle(handle), buffer, count, &put, nullptr)) return 0;
  return put;
}

// GetStdHandle gives null for a process without standard input, which is
// kNoFileHandle; INVALID_HANDLE_VALUE (a failure) is treated the same.
FileHandle StandardInputHandle() {
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  return handle == INVALID_HANDLE_VALUE ? kNoFileHandle : FromHandle(handle);
}

bool IsDiskFile(FileHandle handle) { return GetFileType(AsHandle(handle)) == FILE_TYPE_DISK; }

void DeleteFileByName(HostText name) {
  Buffer<HostChar> path;
  if (TerminatedName(name, path)) OXTARN_DELETE_FILE(path.data());
}

}  // namespace oxtarn
