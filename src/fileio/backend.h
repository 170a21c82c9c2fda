// The thin layer between the core and the operating system's files: the
// streaming engine's handles, positions and removals, and the error codes
// and their text. One
// implementation per system (kernel32, POSIX), each function a call or a few;
// nothing here reports an error beyond its return value and
// LastSystemError.
#pragma once

#include <cstdint>

#include "common/buffer.h"
#include "common/host_char.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <semaphore.h>
#endif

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

// kInvalidFileHandle when the file cannot be opened; an empty name never opens.
FileHandle OpenFileWithMode(HostText name, uint32_t mode);
bool CloseFileHandle(FileHandle handle);
// Bytes written, 0 on failure.
uint32_t WriteBuffer(FileHandle handle, const void* buffer, uint32_t count);
// Standard input, or kNoFileHandle when the process has none.
FileHandle StandardInputHandle();

// --- streaming access, 64-bit positions ---

constexpr uint64_t kNoPosition = ~uint64_t(0);

// Reads up to `count` bytes into `got` (0 at the end); false when the read
// failed. A pipe whose writer has gone has ended, not failed.
bool ReadChunk(FileHandle handle, void* buffer, uint32_t count, uint32_t& got);

// Work the reader thread does for the caller after a chunk's read, beside
// the caller's own: handed over with the ask, done by the time the chunk is
// collected (or the reader stopped), each in the order asked. Without a
// thread it is done at once, on the caller's thread.
struct ReadAheadWork {
  void (*run)(void* context, const uint8_t* data, size_t size) = nullptr;
  void* context = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// A thread of its own for one file's chunks, one at a time, beside the
// caller: it reads an input's next chunk while the caller decodes the one
// before, or writes a decoded piece while the caller decodes the next. Where
// no thread starts, a chunk is read when it is collected and written when it
// is asked for, on the caller's thread: the same bytes, only later or
// sooner. Each chunk's read or write counts as one platform call, on the
// caller's thread, when it is asked for.
struct ChunkThread {
  enum class State { kIdle, kAsked, kAnswered };
  State state = State::kIdle;
  // The chunk asked for, and what its read or write did.
  FileHandle handle = kInvalidFileHandle;
  void* buffer = nullptr;
  uint32_t count = 0;
  bool writes = false;  // the chunk is written from `buffer`, not read into it
  ReadAheadWork work;   // to do after a read
  uint32_t got = 0;     // bytes read or written
  uint32_t error = 0;
  bool succeeded = false;
  bool injected = false;  // the fault seam fails this chunk's read or write once it ran
  bool stopping = false;
  bool threaded = false;
  int32_t askFlag = 0, answerFlag = 0;  // the hand-off's flags (chunk_thread.cpp)
#if defined(_WIN32)
  intptr_t thread = 0, ask = 0, answer = 0;  // HANDLEs
#else
  pthread_t thread;
  sem_t ask, answer;
#endif
};

// Starts the thread; without one, reads happen in CollectChunk and writes in
// AskWrite.
void StartChunkThread(ChunkThread& worker);
// Asks for up to `count` bytes of `handle` into `buffer`, and for `work`
// after the read; the worker must be idle (every earlier chunk collected).
void AskChunk(ChunkThread& worker, FileHandle handle, void* buffer, uint32_t count,
              const ReadAheadWork& work = ReadAheadWork());
// Asks for `count` bytes at `buffer` to be written to `handle`, which the
// caller leaves as they are until the write is collected; the worker must be
// idle.
void AskWrite(ChunkThread& worker, FileHandle handle, const void* buffer, uint32_t count);
// Waits until the chunk asked for has been read or written, without taking it.
void AwaitChunk(ChunkThread& worker);
// What ReadChunk would say of the chunk asked for, or for a write whether
// WriteBuffer would have written it all (`got` the bytes written); the
// system's error code, on failure, is the call's. The worker is idle again.
bool CollectChunk(ChunkThread& worker, uint32_t& got);
// Waits for a read or write still under way on the thread and ends it (a
// chunk asked for without a thread is dropped unread): afterwards no thread
// and no handle of the worker remain.
void StopChunkThread(ChunkThread& worker);

// The handle's position, or kNoPosition when it has none (a pipe).
uint64_t FilePosition(FileHandle handle);
bool SeekFileTo(FileHandle handle, uint64_t position);
// The error code of the last failed call (errno, or GetLastError).
uint32_t LastSystemError();
// The system's text for an error code from LastSystemError, without a closing
// period or line break, in at most `capacity` characters; returns its length.
size_t SystemErrorText(uint32_t code, HostChar* out, size_t capacity);
// Standard output, or kNoFileHandle.
FileHandle StandardOutputHandle();

// Which file a handle has open: its device (volume) and file number.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool regular = false;  // a file on disk, not a device, pipe or console
  uint64_t size = 0;     // in bytes, for a regular file
};
bool IdentifyFile(FileHandle handle, FileIdentity& identity);

// Where a name leads, to tell two spellings of one file from two files.
// Paths are UTF-16 on Windows (an ANSI name is converted first), bytes on
// POSIX. The buffer is fixed: a longer full path is not known.
#if defined(_WIN32)
using PathUnit = wchar_t;
#else
using PathUnit = char;
#endif
constexpr size_t kPlacePathCapacity = 1024;
struct NamePlace {
  // The name made absolute against the current folder, with ".", ".." and
  // repeated separators resolved (on Windows: either separator, letter case
  // folded as the file system compares names). Not zero-terminated.
  PathUnit path[kPlacePathCapacity];
  size_t size = 0;  // 0: too long for `path`, or no name the system takes
  // A regular file that exists under the name, links followed, and which
  // one it is (volume and file index, or device and inode).
  bool exists = false;
  uint64_t device = 0, file = 0;
};
// Fills `place` for `name` (up to its first zero). Nothing is created or
// opened for writing; the system's error is not kept.
void LocateName(HostText name, NamePlace& place);

// An output that appears whole or not at all. A regular file (or a name not
// yet taken) is written as a temporary file in the folder of the file it
// replaces (through a symbolic link, the file the link leads to; on POSIX
// only a link that the kernel's rule for sticky shared folders would follow),
// flushed, and swapped in by CommitOutputFile; until then the name keeps what
// it had. Where the system allows, the temporary file has no name (POSIX
// O_TMPFILE) or is marked for deletion (Windows), so that a killed process
// leaves nothing. Devices, pipes, consoles and (POSIX) the process's own
// descriptors named by /dev/stdout, /dev/fd/N or /proc/self/fd/N cannot be
// replaced: they are written straight, the last through a copy of the
// descriptor.
struct PendingOutput {
  FileHandle handle = kInvalidFileHandle;
  bool replacing = false;      // a temporary file, swapped in on commit
  bool existed = false;        // the replaced file exists
  bool unnamed = false;        // POSIX: O_TMPFILE, named only when committed
  bool marked = false;         // Windows: marked for deletion while written
  FileIdentity identity;       // of the temporary file
  Buffer<HostChar> target;     // the name replaced, zero-terminated
  Buffer<HostChar> temporary;  // the temporary file's name, when it has one
  // Windows: where another program holds the file being replaced, the new
  // one is left beside it and put in place at the next start of the system.
  bool rebootOk = false;
  // Why Begin or Commit failed, when a caller words it apart: the existing
  // file is read-only (refused, not replaced), or another program held it
  // past the retries.
  bool readOnly = false;
  bool inUse = false;
  bool atReboot = false;  // committed for the next start (rebootOk)
};

// Opens `name` for an output. False, with the system's error, when it cannot.
bool BeginOutputFile(HostText name, PendingOutput& out);
// Puts the whole output in place and closes it. On false (the system's error
// kept), the name holds what it held before and no temporary file remains.
bool CommitOutputFile(PendingOutput& out);
// Closes the output and removes its temporary file: the name is untouched.
void DiscardOutputFile(PendingOutput& out);
// The file a begun output replaces (`existed`), opened to be read as it is:
// by its name as the output found it (a link's destination), shared for
// reading, writing and deletion so that a file another program holds open
// still reads. kInvalidFileHandle when it does not open as a regular file.
FileHandle OpenReplacedFile(const PendingOutput& out);

}  // namespace oxtarn
