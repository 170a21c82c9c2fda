#include <windows.h>

#include "common/buffer.h"
#include "common/fault.h"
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

// A test-injected failure of the next system call, which then fails with
// ERROR_IO_DEVICE. One copy, called from every entry point.
__attribute__((noinline)) bool InjectedFailure() {
  if (!PlatformCallFails()) return false;
  SetLastError(ERROR_IO_DEVICE);
  return true;
}

// CreateFile with the name up to its first zero; a name that cannot be
// passed fails as an invalid one.
HANDLE CreateWith(HostText name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  Buffer<HostChar> path;
  if (!TerminatedName(name, path)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return OXTARN_CREATE_FILE(path.data(), access, share, nullptr, disposition, flags, nullptr);
}

FileHandle FromCreated(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kInvalidFileHandle : FromHandle(handle);
}

}  // namespace

// The mode word packs CreateFile's arguments; the attribute bits are the
// access bits 16-28, which the two modes in use leave clear.
FileHandle OpenFileWithMode(HostText name, uint32_t mode) {
  if (InjectedFailure()) return kInvalidFileHandle;
  const DWORD access = mode & 0xFFFF0000u;
  const DWORD share = mode & 0xFFu;
  const DWORD disposition = (mode >> 8) & 0xFFu;
  const DWORD attributes = (mode >> 16) & 0x1FFFu;
  return FromCreated(
      CreateWith(name, access, share, disposition, attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL));
}

// An injected failure still closes: a failed close leaves no handle.
bool CloseFileHandle(FileHandle handle) {
  const bool closed = CloseHandle(AsHandle(handle)) != FALSE;
  if (InjectedFailure()) return false;
  return closed;
}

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
  if (InjectedFailure()) return 0;
  DWORD put = 0;
  if (!WriteFile(AsHandle(handle), buffer, count, &put, nullptr)) return 0;
  return put;
}

// GetStdHandle gives null for a process without standard input, which is
// kNoFileHandle; INVALID_HANDLE_VALUE (a failure) is treated the same.
FileHandle StandardInputHandle() {
  if (InjectedFailure()) return kNoFileHandle;
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  return handle == INVALID_HANDLE_VALUE ? kNoFileHandle : FromHandle(handle);
}

bool IsDiskFile(FileHandle handle) {
  if (InjectedFailure()) return false;
  return GetFileType(AsHandle(handle)) == FILE_TYPE_DISK;
}

bool ReadChunk(FileHandle handle, void* buffer, uint32_t count, uint32_t& got) {
  if (InjectedFailure()) return false;
  DWORD n = 0;
  got = 0;
  if (!ReadFile(AsHandle(handle), buffer, count, &n, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
  got = n;
  return true;
}

uint64_t FilePosition(FileHandle handle) {
  if (InjectedFailure()) return kNoPosition;
  if (GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) return kNoPosition;
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(AsHandle(handle), zero, &at, FILE_CURRENT)) return kNoPosition;
  return static_cast<uint64_t>(at.QuadPart);
}

bool SeekFileTo(FileHandle handle, uint64_t position) {
  if (InjectedFailure()) return false;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  return SetFilePointerEx(AsHandle(handle), to, nullptr, FILE_BEGIN) != FALSE;
}

bool TruncateFileAt(FileHandle handle, uint64_t size) {
  if (InjectedFailure()) return false;
  return SeekFileTo(handle, size) && SetEndOfFile(AsHandle(handle)) != FALSE;
}

uint32_t LastSystemError() { return GetLastError(); }

#if defined(OXTARN_UNICODE)
#define OXTARN_FORMAT_MESSAGE FormatMessageW
#else
#define OXTARN_FORMAT_MESSAGE FormatMessageA
#endif

size_t SystemErrorText(uint32_t code, HostChar* out, size_t capacity) {
  if (capacity == 0) return 0;
  DWORD n = OXTARN_FORMAT_MESSAGE(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  0, out, static_cast<DWORD>(capacity), nullptr);
  while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n' || out[n - 1] == '.' || out[n - 1] == ' ')) --n;
  return n;
}

FileHandle StandardOutputHandle() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  return handle == INVALID_HANDLE_VALUE ? kNoFileHandle : FromHandle(handle);
}

namespace {

bool IsSameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  if (!GetFileInformationByHandle(a, &x) || !GetFileInformationByHandle(b, &y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `name` as it exists, with `access` only and any sharing, and tells
// whether it is the file `identity` describes. `opened` is the handle, or
// INVALID_HANDLE_VALUE; kUnknown when the name or the identity could not be
// had.
SameFile ProbeName(HostText name, DWORD access, DWORD flags, const FileIdentity& identity, HANDLE& opened) {
  opened = INVALID_HANDLE_VALUE;
  Buffer<HostChar> path;
  if (!TerminatedName(name, path)) return SameFile::kUnknown;
  opened = OXTARN_CREATE_FILE(path.data(), access, kShareAll, nullptr, OPEN_EXISTING,
                              flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return SameFile::kNo;
  FileIdentity named;
  if (!IdentifyFile(FromHandle(opened), named)) return SameFile::kUnknown;
  return named.device == identity.device && named.file == identity.file ? SameFile::kYes : SameFile::kNo;
}

void CloseIfOpened(HANDLE handle) {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace

// DELETE access lets a failed output be removed through its handle. In place
// the input is open too, and this handle must let it read on.
FileHandle OpenOutputFile(HostText name, bool inPlace) {
  if (InjectedFailure()) return kInvalidFileHandle;
  return FromCreated(CreateWith(name, GENERIC_WRITE | DELETE, inPlace ? FILE_SHARE_READ : 0,
                                inPlace ? OPEN_EXISTING : CREATE_ALWAYS));
}

// A handle with no access rights only reads the file's identity: it opens
// whatever sharing the file's other handles allow.
SameFile NamesFile(HostText name, const FileIdentity& identity) {
  if (InjectedFailure()) return SameFile::kUnknown;
  if (IsEmptyName(name)) return SameFile::kNo;
  HANDLE probe;
  const SameFile same = ProbeName(name, 0, 0, identity, probe);
  CloseIfOpened(probe);
  return same;
}

FileHandle ReopenInputShared(HostText name, FileHandle handle, uint64_t position) {
  if (InjectedFailure()) return kInvalidFileHandle;
  const HANDLE shared = CreateWith(name, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (shared == INVALID_HANDLE_VALUE) return kInvalidFileHandle;
  if (!IsSameFile(shared, AsHandle(handle)) || !SeekFileTo(FromHandle(shared), position)) {
    CloseHandle(shared);
    return kInvalidFileHandle;
  }
  CloseHandle(AsHandle(handle));
  return FromHandle(shared);
}

// Pipes and consoles have no file number: they are simply not regular files.
bool IdentifyFile(FileHandle handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (InjectedFailure()) return false;
  identity = FileIdentity();
  if (GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) return true;
  if (!GetFileInformationByHandle(AsHandle(handle), &info)) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  identity.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

// The name is opened for deletion without following a link at its end, its
// identity compared, and the file removed through that handle.
// SetFileInformationByHandle came with Windows Vista: it is looked up at run
// time, so that the plug-in still loads where it is missing; there the file
// stays, emptied.
void RemoveFileIfSame(HostText name, const FileIdentity& identity) {
  using SetInformation = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  if (PlatformCallFails() || !identity.regular) return;
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const auto set = kernel == nullptr ? nullptr
                                     : reinterpret_cast<SetInformation>(reinterpret_cast<void (*)()>(
                                           GetProcAddress(kernel, "SetFileInformationByHandle")));
  if (set == nullptr) return;
  HANDLE named;
  if (ProbeName(name, DELETE, FILE_FLAG_OPEN_REPARSE_POINT, identity, named) == SameFile::kYes) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    set(named, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseIfOpened(named);
}

void DeleteFileByName(HostText name) {
  Buffer<HostChar> path;
  if (TerminatedName(name, path)) OXTARN_DELETE_FILE(path.data());
}

}  // namespace oxtarn
