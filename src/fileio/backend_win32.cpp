#include <windows.h>

#include "common/buffer.h"
#include "common/fault.h"
#include "fileio/backend.h"
#include "fileio/name.h"
#include "fileio/read_ahead_system.h"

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

// A write that succeeds short of the count is retried for the rest; one that
// makes no progress without an error (Wine on a full disk) says so itself,
// so that the reason is never a stale code.
uint32_t WriteBuffer(FileHandle handle, const void* buffer, uint32_t count) {
  if (InjectedFailure()) return 0;
  const uint8_t* at = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    DWORD put = 0;
    if (!WriteFile(AsHandle(handle), at + done, count - done, &put, nullptr)) break;
    if (put == 0) {
      SetLastError(ERROR_DISK_FULL);
      break;
    }
    done += put;
  }
  return done;
}

// GetStdHandle gives null for a process without standard input, which is
// kNoFileHandle; INVALID_HANDLE_VALUE (a failure) is treated the same.
FileHandle StandardInputHandle() {
  if (InjectedFailure()) return kNoFileHandle;
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  return handle == INVALID_HANDLE_VALUE ? kNoFileHandle : FromHandle(handle);
}

bool ReadOnce(FileHandle handle, void* buffer, uint32_t count, uint32_t& got) {
  DWORD n = 0;
  got = 0;
  if (!ReadFile(AsHandle(handle), buffer, count, &n, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
  got = n;
  return true;
}

bool ReadChunk(FileHandle handle, void* buffer, uint32_t count, uint32_t& got) {
  if (InjectedFailure()) return false;
  return ReadOnce(handle, buffer, count, got);
}

// --- reading ahead: a thread and two auto-reset events, one each way ---

void SetSystemError(uint32_t code) { SetLastError(code); }

uint32_t InjectedReadError() { return ERROR_IO_DEVICE; }

namespace {

DWORD WINAPI ReaderMain(void* context) {
  RunReader(*static_cast<ReadAhead*>(context));
  return 0;
}

// A small stack: the thread only reads, and hashes what it is handed.
constexpr SIZE_T kReaderStack = SIZE_T(64) << 10;

intptr_t NewEvent() {
  if (InjectedFailure()) return 0;
  return reinterpret_cast<intptr_t>(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

void CloseIfMade(intptr_t& handle) {
  if (handle != 0) CloseHandle(AsHandle(handle));
  handle = 0;
}

}  // namespace

bool StartReaderThread(ReadAhead& r) {
  r.thread = r.ask = r.answer = 0;
  r.ask = NewEvent();
  r.answer = r.ask != 0 ? NewEvent() : 0;
  if (r.answer != 0) {
    r.thread = reinterpret_cast<intptr_t>(
        CreateThread(nullptr, kReaderStack, ReaderMain, &r, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  }
  if (r.thread != 0) return true;
  CloseIfMade(r.ask);
  CloseIfMade(r.answer);
  return false;
}

void SignalAsk(ReadAhead& r) { SetEvent(AsHandle(r.ask)); }
void SignalAnswer(ReadAhead& r) { SetEvent(AsHandle(r.answer)); }
bool WaitAsk(ReadAhead& r) { return WaitForSingleObject(AsHandle(r.ask), INFINITE) == WAIT_OBJECT_0; }
void WaitAnswer(ReadAhead& r) { WaitForSingleObject(AsHandle(r.answer), INFINITE); }

// The thread has ended once its handle is signalled.
void EndReaderThread(ReadAhead& r) {
  SetEvent(AsHandle(r.ask));
  WaitForSingleObject(AsHandle(r.thread), INFINITE);
  CloseIfMade(r.thread);
  CloseIfMade(r.ask);
  CloseIfMade(r.answer);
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

#if defined(OXTARN_UNICODE)
#define OXTARN_REPLACE_FILE ReplaceFileW
#define OXTARN_MOVE_FILE_EX MoveFileExW
#define OXTARN_GET_ATTRIBUTES GetFileAttributesW
#define OXTARN_FINAL_PATH "GetFinalPathNameByHandleW"
#define OXTARN_FULL_PATH GetFullPathNameW
#else
#define OXTARN_REPLACE_FILE ReplaceFileA
#define OXTARN_MOVE_FILE_EX MoveFileExA
#define OXTARN_GET_ATTRIBUTES GetFileAttributesA
#define OXTARN_FINAL_PATH "GetFinalPathNameByHandleA"
#define OXTARN_FULL_PATH GetFullPathNameA
#endif

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A kernel32 function that came after Windows XP, or null where it is
// missing: looked up at run time, so that the plug-in still loads there.
void (*Kernel32Function(const char* name))() {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel == nullptr ? nullptr : reinterpret_cast<void (*)()>(GetProcAddress(kernel, name));
}

// Marks the open file for deletion when its last handle closes, or clears
// the mark. False where the system cannot (Windows XP) or refuses.
bool SetDeleteMark(HANDLE handle, bool remove) {
  using SetInformation = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  const auto set = reinterpret_cast<SetInformation>(Kernel32Function("SetFileInformationByHandle"));
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return set != nullptr && set(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Runs a call that writes a path and, when its buffer is too small, says
// how much it needs; on success the path replaces `name`.
template <typename Query>
bool QueryPath(Buffer<HostChar>& name, Query query) {
  Buffer<HostChar> path;
  DWORD need = MAX_PATH;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!path.Allocate(need + 1)) return false;
    const DWORD got = query(path.data(), need + 1);
    if (got == 0) return false;
    if (got <= need) {
      name = static_cast<Buffer<HostChar>&&>(path);
      return true;
    }
    need = got;
  }
  return false;
}

// A symbolic link's destination, from a handle opened through it (Vista and
// later; XP has no symbolic links to files).
bool FinalName(HANDLE opened, Buffer<HostChar>& name) {
  using GetFinal = DWORD(WINAPI*)(HANDLE, HostChar*, DWORD, DWORD);
  const auto get = reinterpret_cast<GetFinal>(Kernel32Function(OXTARN_FINAL_PATH));
  if (get == nullptr) return true;
  return QueryPath(name, [&](HostChar* out, DWORD size) { return get(opened, out, size, 0); });
}

// The name as a full path: ReplaceFile takes no relative names (on Wine).
bool MakeFull(Buffer<HostChar>& name) {
  return QueryPath(
      name, [&](HostChar* out, DWORD size) { return OXTARN_FULL_PATH(name.data(), size, out, nullptr); });
}

// The folder part of a name: up to its last separator or drive colon.
size_t FolderLength(const HostChar* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i] != 0; ++i) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') folder = i + 1;
  }
  return folder;
}

// A short name beside the target, new on every call: "~ox", eight hex
// digits and ".tmp", so that any name the target may have leaves room for it.
bool NameTemporary(const Buffer<HostChar>& target, Buffer<HostChar>& name, DWORD seed) {
  const size_t folder = FolderLength(target.data());
  if (!name.Allocate(folder + 16)) return false;
  HostChar* at = name.data();
  for (size_t i = 0; i < folder; ++i) at[i] = target.data()[i];
  at += folder;
  const char* lead = "~ox";
  while (*lead != 0) *at++ = HostChar(*lead++);
  for (int i = 0; i < 8; ++i, seed >>= 4) *at++ = HostChar("0123456789abcdef"[seed & 15]);
  const char* tail = ".tmp";
  while (*tail != 0) *at++ = HostChar(*tail++);
  *at = 0;
  return true;
}

// The temporary file, created exclusively so that it is this call's own,
// shared so that ReplaceFile and MoveFileEx can move it while it is open.
HANDLE CreateTemporary(PendingOutput& out) {
  static DWORD counter = 0;
  for (DWORD attempt = 0; attempt < 100; ++attempt) {
    const DWORD seed = (GetCurrentProcessId() * 0x9E3779B1u) ^ GetTickCount() ^ (++counter * 0x85EBCA6Bu);
    if (!NameTemporary(out.target, out.temporary, seed)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE created = OXTARN_CREATE_FILE(out.temporary.data(), GENERIC_WRITE | DELETE, kShareAll,
                                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) return created;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  out.temporary.Clear();
  return INVALID_HANDLE_VALUE;
}

// What the name is now. A regular file is replaced (a link's destination in
// its place); anything else that opens is written straight through.
enum class Existing { kNone, kRegular, kOther };
Existing Examine(PendingOutput& out, DWORD& attributes) {
  const HANDLE probe = OXTARN_CREATE_FILE(out.target.data(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return Existing::kNone;
  BY_HANDLE_FILE_INFORMATION info;
  Existing kind = Existing::kOther;
  if (GetFileType(probe) == FILE_TYPE_DISK && GetFileInformationByHandle(probe, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    kind = Existing::kRegular;
    attributes = info.dwFileAttributes;
    // Through a symbolic link (which Wine shows as a plain file), the file
    // the link leads to; for any other file its own name, as opened.
    if (!FinalName(probe, out.target)) kind = Existing::kNone;
  }
  CloseHandle(probe);
  return kind;
}

// Removes the closed temporary file by name while it is still this call's:
// opened without following a link, its identity compared, marked by handle.
// Where that cannot be done (XP), the name is deleted plainly.
void RemoveTemporary(PendingOutput& out) {
  const HANDLE named = OXTARN_CREATE_FILE(out.temporary.data(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ours = GetFileInformationByHandle(named, &info) &&
                    info.dwVolumeSerialNumber == out.identity.device &&
                    ((uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == out.identity.file;
  const bool marked = ours && SetDeleteMark(named, true);
  CloseHandle(named);
  if (ours && !marked) OXTARN_DELETE_FILE(out.temporary.data());
}

// ReplaceFile keeps the replaced file's attributes and security, but opens
// the new file exclusively: it is closed first. Where no file is there (any
// more), MoveFileEx puts the new one in place, still open, by its handle's
// leave (the handle shares deletion).
bool Swap(PendingOutput& out) {
  if (out.existed) {
    CloseHandle(AsHandle(out.handle));
    out.handle = kInvalidFileHandle;
    if (OXTARN_REPLACE_FILE(out.target.data(), out.temporary.data(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr)) {
      return true;
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  }
  return OXTARN_MOVE_FILE_EX(out.temporary.data(), out.target.data(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

}  // namespace

bool BeginOutputFile(HostText name, PendingOutput& out) {
  if (InjectedFailure()) return false;
  if (!TerminatedName(name, out.target)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (!MakeFull(out.target)) return false;
  DWORD attributes = 0;
  const Existing kind = Examine(out, attributes);
  if (kind == Existing::kOther) {
    // A device (NUL, CON), a pipe or a folder: written straight, or refused.
    out.handle = FromCreated(CreateWith(name, GENERIC_WRITE, 0, CREATE_ALWAYS));
    return out.handle != kInvalidFileHandle;
  }
  out.existed = kind == Existing::kRegular;
  // Replacing a file must not get round its being read-only.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (InjectedFailure()) return false;
  const HANDLE created = CreateTemporary(out);
  if (created == INVALID_HANDLE_VALUE) return false;
  out.handle = FromHandle(created);
  out.replacing = true;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(created, &info)) {
    out.identity.device = info.dwVolumeSerialNumber;
    out.identity.file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.identity.regular = true;
  }
  out.marked = !InjectedFailure() && SetDeleteMark(created, true);
  return true;
}

bool CommitOutputFile(PendingOutput& out) {
  if (!out.replacing) {
    const FileHandle handle = out.handle;
    out.handle = kInvalidFileHandle;
    return CloseFileHandle(handle);
  }
  const bool cleared = !out.marked || (!InjectedFailure() && SetDeleteMark(AsHandle(out.handle), false));
  out.marked = out.marked && !cleared;
  if (!cleared || InjectedFailure() || !Swap(out)) {
    const DWORD error = GetLastError();
    DiscardOutputFile(out);
    SetLastError(error);
    return false;
  }
  if (out.handle != kInvalidFileHandle) CloseHandle(AsHandle(out.handle));
  out.handle = kInvalidFileHandle;
  out.temporary.Clear();
  return true;
}

// A temporary file marked for deletion goes with its handle; otherwise (XP,
// or once closed for ReplaceFile) it is removed by name while still ours.
void DiscardOutputFile(PendingOutput& out) {
  if (out.handle != kInvalidFileHandle) {
    if (out.replacing && !out.marked) out.marked = SetDeleteMark(AsHandle(out.handle), true);
    CloseHandle(AsHandle(out.handle));
    out.handle = kInvalidFileHandle;
  }
  if (out.replacing && !out.marked && !out.temporary.empty()) RemoveTemporary(out);
  out.temporary.Clear();
}

}  // namespace oxtarn
