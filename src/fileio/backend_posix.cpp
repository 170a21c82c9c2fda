#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/buffer.h"
#include "common/fault.h"
#include "fileio/backend.h"
#include "fileio/name.h"
#include "fileio/read_ahead_system.h"

namespace oxtarn {
namespace {

static_assert(sizeof(HostChar) == 1, "natively, names are bytes");

int Descriptor(FileHandle handle) { return static_cast<int>(handle); }

// open(2) of a name up to its first zero; an empty name fails as missing.
FileHandle OpenByName(HostText name, int flags) {
  if (PlatformCallFails()) {
    errno = EIO;
    return kInvalidFileHandle;
  }
  Buffer<HostChar> path;
  if (!TerminatedName(name, path)) {
    errno = ENOENT;
    return kInvalidFileHandle;
  }
  int fd;
  do {
    fd = open(path.data(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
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

// An injected failure still closes: a failed close leaves no descriptor.
bool CloseFileHandle(FileHandle handle) {
  const bool closed = close(Descriptor(handle)) == 0;
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  return closed;
}

uint32_t WriteBuffer(FileHandle handle, const void* buffer, uint32_t count) {
  if (PlatformCallFails()) {
    errno = EIO;
    return 0;
  }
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

FileHandle StandardInputHandle() {
  if (PlatformCallFails()) {
    errno = EIO;
    return kNoFileHandle;
  }
  struct stat st;
  return fstat(STDIN_FILENO, &st) == 0 ? STDIN_FILENO : kNoFileHandle;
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
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  return ReadOnce(handle, buffer, count, got);
}

// --- reading ahead: a thread and two semaphores, one each way ---

void SetSystemError(uint32_t code) { errno = static_cast<int>(code); }

uint32_t InjectedReadError() { return EIO; }

namespace {

void WaitOn(sem_t& semaphore) {
  while (sem_wait(&semaphore) != 0 && errno == EINTR) {
  }
}

void* ReaderMain(void* context) {
  RunReader(*static_cast<ReadAhead*>(context));
  return nullptr;
}

// A small stack: the thread only reads, and hashes what it is handed.
constexpr size_t kReaderStack = size_t(256) << 10;

}  // namespace

bool StartReaderThread(ReadAhead& r) {
  if (sem_init(&r.ask, 0, 0) != 0) return false;
  if (sem_init(&r.answer, 0, 0) != 0) {
    sem_destroy(&r.ask);
    return false;
  }
  pthread_attr_t attributes;
  bool started = pthread_attr_init(&attributes) == 0;
  if (started) {
    pthread_attr_setstacksize(&attributes, kReaderStack);
    started = pthread_create(&r.thread, &attributes, ReaderMain, &r) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    sem_destroy(&r.ask);
    sem_destroy(&r.answer);
  }
  return started;
}

void SignalAsk(ReadAhead& r) { sem_post(&r.ask); }
void SignalAnswer(ReadAhead& r) { sem_post(&r.answer); }

bool WaitAsk(ReadAhead& r) {
  WaitOn(r.ask);
  return true;
}

void WaitAnswer(ReadAhead& r) { WaitOn(r.answer); }

void EndReaderThread(ReadAhead& r) {
  sem_post(&r.ask);
  pthread_join(r.thread, nullptr);
  sem_destroy(&r.ask);
  sem_destroy(&r.answer);
}

uint64_t FilePosition(FileHandle handle) {
  if (PlatformCallFails()) {
    errno = EIO;
    return kNoPosition;
  }
  const off_t at = lseek(Descriptor(handle), 0, SEEK_CUR);
  return at < 0 ? kNoPosition : static_cast<uint64_t>(at);
}

bool SeekFileTo(FileHandle handle, uint64_t position) {
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  const off_t at = static_cast<off_t>(position);
  return lseek(Descriptor(handle), at, SEEK_SET) == at;
}

bool TruncateFileAt(FileHandle handle, uint64_t size) {
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  int done;
  do {
    done = ftruncate(Descriptor(handle), static_cast<off_t>(size));
  } while (done != 0 && errno == EINTR);
  return done == 0;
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
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  if (fstat(Descriptor(handle), &st) != 0) return false;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.file = static_cast<uint64_t>(st.st_ino);
  identity.regular = S_ISREG(st.st_mode);
  identity.size = static_cast<uint64_t>(st.st_size);
  return true;
}

namespace {

// The length of the folder part of a path, its last slash included.
size_t FolderLength(const HostChar* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i] != 0; ++i) {
    if (path[i] == '/') folder = i + 1;
  }
  return folder;
}

size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Replaces a final symbolic link in `path` by the name it leads to, hop by
// hop, so that the file replaced is the link's destination and the link stays.
bool FollowLinks(Buffer<HostChar>& path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (lstat(path.data(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char link[4096];
    const ssize_t n = readlink(path.data(), link, sizeof link);
    if (n < 0) return false;
    if (size_t(n) == sizeof link) {
      errno = ENAMETOOLONG;
      return false;
    }
    const size_t keep = link[0] == '/' ? 0 : FolderLength(path.data());
    Buffer<HostChar> next;
    if (!next.Allocate(keep + size_t(n) + 1)) {
      errno = ENOMEM;
      return false;
    }
    for (size_t i = 0; i < keep; ++i) next.data()[i] = path.data()[i];
    for (size_t i = 0; i < size_t(n); ++i) next.data()[keep + i] = link[i];
    next.data()[keep + size_t(n)] = 0;
    path = static_cast<Buffer<HostChar>&&>(next);
  }
  errno = ELOOP;
  return false;
}

// A short name beside the target, new on every call: ".ox" and eight hex
// digits, so that any name the target may have leaves room for it.
bool NameTemporary(const Buffer<HostChar>& target, Buffer<HostChar>& name) {
  static uint32_t counter = 0;
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint32_t mix = static_cast<uint32_t>(getpid()) * 0x9E3779B1u ^ static_cast<uint32_t>(now.tv_nsec) ^
                 (++counter * 0x85EBCA6Bu);
  const size_t folder = FolderLength(target.data());
  if (!name.Allocate(folder + 12)) {
    errno = ENOMEM;
    return false;
  }
  HostChar* at = name.data();
  for (size_t i = 0; i < folder; ++i) at[i] = target.data()[i];
  at += folder;
  *at++ = '.';
  *at++ = 'o';
  *at++ = 'x';
  for (int i = 0; i < 8; ++i, mix >>= 4) *at++ = "0123456789abcdef"[mix & 15];
  *at = 0;
  return true;
}

// The target's folder, for O_TMPFILE: "." when the name has none.
bool FolderOf(const Buffer<HostChar>& target, Buffer<HostChar>& folder) {
  size_t n = FolderLength(target.data());
  const bool none = n == 0;
  if (!folder.Allocate(none ? 2 : n + 1)) {
    errno = ENOMEM;
    return false;
  }
  if (none) {
    folder.data()[0] = '.';
    n = 1;
  } else {
    for (size_t i = 0; i < n; ++i) folder.data()[i] = target.data()[i];
  }
  folder.data()[n] = 0;
  return true;
}

// A file with no name in the target's folder; kInvalidFileHandle with errno
// when the file system has no such files (or the call failed).
FileHandle CreateUnnamed(const Buffer<HostChar>& target) {
#if defined(O_TMPFILE)
  Buffer<HostChar> folder;
  if (!FolderOf(target, folder)) return kInvalidFileHandle;
  int fd;
  do {
    fd = open(folder.data(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kInvalidFileHandle : fd;
#else
  (void)target;
  errno = EOPNOTSUPP;
  return kInvalidFileHandle;
#endif
}

// Gives the open unnamed file `fd` a new name beside the target.
bool LinkUnnamed(PendingOutput& out) {
  char self[40] = "/proc/self/fd/";
  size_t n = Length(self);
  char digits[12];
  size_t d = 0;
  for (uint32_t v = static_cast<uint32_t>(out.handle); d == 0 || v != 0; v /= 10)
    digits[d++] = char('0' + v % 10);
  while (d > 0) self[n++] = digits[--d];
  self[n] = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!NameTemporary(out.target, out.temporary)) return false;
    if (linkat(AT_FDCWD, self, AT_FDCWD, out.temporary.data(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) break;
  }
  out.temporary.Clear();
  return false;
}

// A named temporary file, created exclusively so that it is this call's own.
FileHandle CreateNamed(PendingOutput& out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!NameTemporary(out.target, out.temporary)) return kInvalidFileHandle;
    int fd;
    do {
      fd = open(out.temporary.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  out.temporary.Clear();
  return kInvalidFileHandle;
}

// Removes the temporary name while it still names this call's file.
void UnlinkTemporary(PendingOutput& out) {
  struct stat named;
  if (!out.temporary.empty() && lstat(out.temporary.data(), &named) == 0 &&
      static_cast<uint64_t>(named.st_dev) == out.identity.device &&
      static_cast<uint64_t>(named.st_ino) == out.identity.file) {
    unlink(out.temporary.data());
  }
  out.temporary.Clear();
}

}  // namespace

bool BeginOutputFile(HostText name, PendingOutput& out) {
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  if (!TerminatedName(name, out.target)) {
    errno = ENOENT;
    return false;
  }
  if (!FollowLinks(out.target)) return false;
  struct stat existing;
  out.existed = stat(out.target.data(), &existing) == 0;
  if (!out.existed && errno != ENOENT) return false;
  if (out.existed && !S_ISREG(existing.st_mode)) {
    // A device, a pipe or a folder: written straight, or refused by open.
    out.handle = OpenByName(name, O_WRONLY | O_CLOEXEC | O_CREAT | O_TRUNC);
    return out.handle != kInvalidFileHandle;
  }
  // Replacing a file must not get round its being read-only.
  if (out.existed && access(out.target.data(), W_OK) != 0) return false;
  if (PlatformCallFails()) {
    errno = EIO;
    return false;
  }
  out.handle = CreateUnnamed(out.target);
  out.unnamed = out.handle != kInvalidFileHandle;
  if (!out.unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    out.handle = CreateNamed(out);
    if (out.handle == kInvalidFileHandle) return false;
  }
  out.replacing = true;
  struct stat created;
  if (fstat(Descriptor(out.handle), &created) == 0) {
    out.identity.device = static_cast<uint64_t>(created.st_dev);
    out.identity.file = static_cast<uint64_t>(created.st_ino);
    out.identity.regular = true;
  }
  if (out.existed) {
    // The new file takes the old one's place with its permissions and owner.
    (void)!fchown(Descriptor(out.handle), existing.st_uid, existing.st_gid);
    (void)!fchmod(Descriptor(out.handle), existing.st_mode & 07777);
  }
  return true;
}

namespace {

// An injected failure, as errno EIO.
bool Injected() {
  if (!PlatformCallFails()) return false;
  errno = EIO;
  return true;
}

}  // namespace

// The unnamed file is linked in under a temporary name, closed (a failed
// close may have lost bytes), then renamed over the target in one step.
bool CommitOutputFile(PendingOutput& out) {
  if (!out.replacing) {
    const bool closed = CloseFileHandle(out.handle);
    out.handle = kInvalidFileHandle;
    return closed;
  }
  bool done = !Injected() && (!out.unnamed || LinkUnnamed(out));
  int error = errno;
  if (!CloseFileHandle(out.handle) && done) {
    done = false;
    error = errno;
  }
  out.handle = kInvalidFileHandle;
  if (done && (Injected() || rename(out.temporary.data(), out.target.data()) != 0)) {
    done = false;
    error = errno;
  }
  if (done) {
    out.temporary.Clear();
    return true;
  }
  UnlinkTemporary(out);
  errno = error;
  return false;
}

void DiscardOutputFile(PendingOutput& out) {
  if (out.replacing) UnlinkTemporary(out);
  if (out.handle != kInvalidFileHandle) close(Descriptor(out.handle));
  out.handle = kInvalidFileHandle;
}

}  // namespace oxtarn
