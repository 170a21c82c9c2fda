// The Windows backend's handles: opening, reading and writing, standard input
// and output, positions, identity and the system's error text, and the
// reader thread with its two events; with them the helpers the other files
// share (win32_internal.h). The pending output is in output_win32.cpp, where
// a name leads in names_win32.cpp.
#include <windows.h>

#include "common/buffer.h"
#include "common/fault.h"
#include "fileio/backend.h"
#include "fileio/chunk_thread_system.h"
#include "fileio/name.h"
#include "fileio/win32_internal.h"

namespace oxtarn {

__attribute__((noinline)) bool InjectedFailure() {
  if (!PlatformCallFails()) return false;
  SetLastError(ERROR_IO_DEVICE);
  return true;
}

// CreateFile with the name up to its first zero; a name that cannot be
// passed fails as an invalid one.
HANDLE CreateWith(HostText name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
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
uint32_t WriteOnce(FileHandle handle, const void* buffer, uint32_t count) {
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

// The write runs, then the seam may take it as failed.
uint32_t WriteBuffer(FileHandle handle, const void* buffer, uint32_t count) {
  const uint32_t done = WriteOnce(handle, buffer, count);
  return InjectedFailure() ? 0 : done;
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

// --- the chunk thread: a thread and two auto-reset events, one each way ---

void SetSystemError(uint32_t code) { SetLastError(code); }

uint32_t InjectedIoError() { return ERROR_IO_DEVICE; }

namespace {

DWORD WINAPI ThreadMain(void* context) {
  RunChunkThread(*static_cast<ChunkThread*>(context));
  return 0;
}

// A small stack: the thread only reads or writes, and hashes what it is handed.
constexpr SIZE_T kThreadStack = SIZE_T(64) << 10;

intptr_t NewEvent() {
  if (InjectedFailure()) return 0;
  return reinterpret_cast<intptr_t>(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

void CloseIfMade(intptr_t& handle) {
  if (handle != 0) CloseHandle(AsHandle(handle));
  handle = 0;
}

}  // namespace

bool StartSystemThread(ChunkThread& r) {
  r.thread = r.ask = r.answer = 0;
  r.ask = NewEvent();
  r.answer = r.ask != 0 ? NewEvent() : 0;
  if (r.answer != 0) {
    r.thread = reinterpret_cast<intptr_t>(
        CreateThread(nullptr, kThreadStack, ThreadMain, &r, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  }
  if (r.thread != 0) return true;
  CloseIfMade(r.ask);
  CloseIfMade(r.answer);
  return false;
}

void SignalAsk(ChunkThread& r) { SetEvent(AsHandle(r.ask)); }
void SignalAnswer(ChunkThread& r) { SetEvent(AsHandle(r.answer)); }
bool WaitAsk(ChunkThread& r) { return WaitForSingleObject(AsHandle(r.ask), INFINITE) == WAIT_OBJECT_0; }
void WaitAnswer(ChunkThread& r) { WaitForSingleObject(AsHandle(r.answer), INFINITE); }

// The thread has ended once its handle is signalled.
void EndSystemThread(ChunkThread& r) {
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

bool ReadIdentity(HANDLE handle, FileIdentity& identity, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  identity.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  attributes = info.dwFileAttributes;
  return true;
}

// Pipes and consoles have no file number: they are simply not regular files.
bool IdentifyFile(FileHandle handle, FileIdentity& identity) {
  if (InjectedFailure()) return false;
  identity = FileIdentity();
  if (GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) return true;
  DWORD attributes;
  return ReadIdentity(AsHandle(handle), identity, attributes);
}

void (*Kernel32Function(const char* name))() {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel == nullptr ? nullptr : reinterpret_cast<void (*)()>(GetProcAddress(kernel, name));
}

}  // namespace oxtarn
