// The POSIX backend's handles: opening, reading and writing, standard input
// and output, positions, identity and the system's error text, and the
// reader thread with its two semaphores. The pending output is in
// output_posix.cpp, where a name leads in names_posix.cpp.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/buffer.h"
#include "common/fault.h"
#include "fileio/backend.h"
#include "fileio/chunk_thread_system.h"
#include "fileio/name.h"
#include "fileio/posix_internal.h"

namespace oxtarn {

bool SeamFails() {
  if (!PlatformCallFails()) return false;
  errno = EIO;
  return true;
}

namespace {

// open(2) of a name up to its first zero; an empty name fails as missing.
FileHandle OpenByName(HostText name, int flags) {
  Buffer<HostChar> path;
  if (!TerminatedName(name, path)) {
    errno = ENOENT;
    return kInvalidFileHandle;
  }
  int fd;
  do {
    fd = open(path.data(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (SeamFails() && fd >= 0) {
    close(fd);
    errno = EIO;
    return kInvalidFileHandle;
  }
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

// A failed close leaves no descriptor either.
bool CloseFileHandle(FileHandle handle) {
  const bool closed = close(Descriptor(handle)) == 0;
  return !SeamFails() && closed;
}

uint32_t WriteOnce(FileHandle handle, const void* buffer, uint32_t count) {
  const uint8_t* at = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t put = write(Descriptor(handle), at + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;  // no error, no progress: the disk is full
    if (put <= 0) break;
    done += static_cast<uint32_t>(put);
  }
  return done;
}

uint32_t WriteBuffer(FileHandle handle, const void* buffer, uint32_t count) {
  const uint32_t done = WriteOnce(handle, buffer, count);
  return SeamFails() ? 0 : done;
}

FileHandle StandardInputHandle() {
  struct stat st;
  const bool open = fstat(STDIN_FILENO, &st) == 0;
  return !SeamFails() && open ? STDIN_FILENO : kNoFileHandle;
}

bool ReadOnce(FileHandle handle, void* buffer, uint32_t count, uint32_t& got) {
  for (;;) {
    const ssize_t n = read(Descriptor(handle), buffer, count);
    if (n >= 0) {
      got = static_cast<uint32_t>(n);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool ReadChunk(FileHandle handle, void* buffer, uint32_t count, uint32_t& got) {
  const bool read = ReadOnce(handle, buffer, count, got);
  return !SeamFails() && read;
}

// --- the chunk thread: a thread and two semaphores, one each way ---

void SetSystemError(uint32_t code) { errno = static_cast<int>(code); }

uint32_t InjectedIoError() { return EIO; }

namespace {

void WaitOn(sem_t& semaphore) {
  while (sem_wait(&semaphore) != 0 && errno == EINTR) {
  }
}

void* ThreadMain(void* context) {
  RunChunkThread(*static_cast<ChunkThread*>(context));
  return nullptr;
}

// A small stack: the thread only reads or writes, and hashes what it is handed.
constexpr size_t kThreadStack = size_t(256) << 10;

}  // namespace

bool StartSystemThread(ChunkThread& r) {
  if (sem_init(&r.ask, 0, 0) != 0) return false;
  if (sem_init(&r.answer, 0, 0) != 0) {
    sem_destroy(&r.ask);
    return false;
  }
  pthread_attr_t attributes;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    pthread_attr_setstacksize(&attributes, kThreadStack);
    started = pthread_create(&r.thread, &attributes, ThreadMain, &r) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    sem_destroy(&r.ask);
    sem_destroy(&r.answer);
  }
  return started;
}

void SignalAsk(ChunkThread& r) { sem_post(&r.ask); }
void SignalAnswer(ChunkThread& r) { sem_post(&r.answer); }

bool WaitAsk(ChunkThread& r) {
  WaitOn(r.ask);
  return true;
}

void WaitAnswer(ChunkThread& r) { WaitOn(r.answer); }

void EndSystemThread(ChunkThread& r) {
  sem_post(&r.ask);
  pthread_join(r.thread, nullptr);
  sem_destroy(&r.ask);
  sem_destroy(&r.answer);
}

uint64_t FilePosition(FileHandle handle) {
  const off_t at = lseek(Descriptor(handle), 0, SEEK_CUR);
  return SeamFails() || at < 0 ? kNoPosition : static_cast<uint64_t>(at);
}

bool SeekFileTo(FileHandle handle, uint64_t position) {
  const off_t at = static_cast<off_t>(position);
  const bool moved = lseek(Descriptor(handle), at, SEEK_SET) == at;
  return !SeamFails() && moved;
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

bool IdentifyFile(FileHandle handle, FileIdentity& identity) {
  struct stat st;
  const bool known = fstat(Descriptor(handle), &st) == 0;
  if (SeamFails() || !known) return false;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.file = static_cast<uint64_t>(st.st_ino);
  identity.regular = S_ISREG(st.st_mode);
  identity.size = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace oxtarn
