// The thin layer between the core and the operating system's files: the
// streaming engine's handles, positions and removals, the few calls the
// whole-file reference adds, and the error codes and their text. One
// implementation per system (kernel32, POSIX), each function a call or a few;
// nothing here reports an error beyond its return value and
// LastSystemError.
#pragma once

#include <cstdint>

#include "common/host_char.h"

namespace oxtarn {

// A Windows HANDLE, or a POSIX descriptor. On POSIX descriptor 0 is standard
// input, so "no handle" is a value that no descriptor takes.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFileHandle = -1;
#if defined(_WIN32)
constexpr FileHandle kNoFileHandle = 0;
#else
constexpr FileHandle kNoFileHandle = INTPTR_MIN;
#endif

// Open-mode word: bits 0-7 share mode, 8-15 creation disposition, 16-31
// desired access (with bits 16-28 doubling as attributes; 0 means normal).
constexpr uint32_t kFileShareRead = 0x1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t ModeReadShared = kGenericRead | (kOpenExisting << 8) | kFileShareRead;
constexpr uint32_t ModeWriteCreate = kGenericWrite | (kCreateAlways << 8);
static_assert(ModeReadShared == 0x80000301u && ModeWriteCreate == 0x40000200u, "mode words");

constexpr uint8_t kSeekBegin = 0;
constexpr uint8_t kSeekCurrent = 1;
constexpr uint8_t kSeekEnd = 2;

// kInvalidFileHandle when the file cannot be opened; an empty name never opens.
FileHandle OpenFileWithMode(HostText name, uint32_t mode);
bool CloseFileHandle(FileHandle handle);
// The new position (low 32 bits), or 0xFFFFFFFF on failure.
uint32_t SeekFile(FileHandle handle, int32_t distance, uint8_t method);
// The size in bytes (low 32 bits), or 0xFFFFFFFF on failure.
uint32_t QueryFileSize(FileHandle handle);
// Bytes read: every requested byte that exists for a disk file; for a pipe,
// whatever one read delivers. 0 on failure or at the end.
uint32_t ReadBuffer(FileHandle handle, void* buffer, uint32_t count);
// Bytes written, 0 on failure.
uint32_t WriteBuffer(FileHandle handle, const void* buffer, uint32_t count);
// Standard input, or kNoFileHandle when the process has none.
FileHandle StandardInputHandle();
// True for a regular file on disk; false for pipes, devices and consoles.
bool IsDiskFile(FileHandle handle);
void DeleteFileByName(HostText name);

// --- streaming access, 64-bit positions ---

constexpr uint64_t kNoPosition = ~uint64_t(0);

// Reads up to `count` bytes into `got` (0 at the end); false when the read
// failed. A pipe whose writer has gone has ended, not failed.
bool ReadChunk(FileHandle handle, void* buffer, uint32_t count, uint32_t& got);
// The handle's position, or kNoPosition when it has none (a pipe).
uint64_t FilePosition(FileHandle handle);
bool SeekFileTo(FileHandle handle, uint64_t position);
// Sets the file's end at `size`, through the handle.
bool TruncateFileAt(FileHandle handle, uint64_t size);
// The error code of the last failed call (errno, or GetLastError).
uint32_t LastSystemError();
// The system's text for an error code from LastSystemError, without a closing
// period or line break, in at most `capacity` characters; returns its length.
size_t SystemErrorText(uint32_t code, HostChar* out, size_t capacity);
// Standard output, or kNoFileHandle.
FileHandle StandardOutputHandle();

// Opens a file for writing: created or truncated, or with `inPlace` opened as
// it is (it must exist), for the input file itself, which is also being read.
// After a failure the name goes through RemoveFileIfSame, with the identity
// IdentifyFile gives for this handle.
FileHandle OpenOutputFile(HostText name, bool inPlace);

// Reopens the input `name` at `position` so that the same file can also be
// opened for writing; closes `handle`. kInvalidFileHandle when it cannot.
FileHandle ReopenInputShared(HostText name, FileHandle handle, uint64_t position);
// Which file a handle has open: its device (volume) and file number.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool regular = false;  // a file on disk, not a device, pipe or console
  uint64_t size = 0;     // in bytes, for a regular file
};
bool IdentifyFile(FileHandle handle, FileIdentity& identity);
// Removes `name` only while it still names that very regular file, and not
// through a link: a name replaced or redirected since is left alone.
void RemoveFileIfSame(HostText name, const FileIdentity& identity);
// Whether `name` names the file `identity` describes, found without opening
// it for writing. A name that cannot be looked up is another file (opening it
// will tell why); kUnknown when the lookup itself failed.
enum class SameFile { kNo, kYes, kUnknown };
SameFile NamesFile(HostText name, const FileIdentity& identity);

}  // namespace oxtarn
