// The POSIX backend's pending output: where an output name leads (links
// followed hop by hop, descriptors of this process written through), the
// temporary file beside the output (unnamed with O_TMPFILE, else named), its
// flush, and the rename that commits it or the removal that discards it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/buffer.h"
#include "common/fault.h"
#include "fileio/backend.h"
#include "fileio/name.h"
#include "fileio/posix_internal.h"

namespace oxtarn {
namespace {

// The length of the folder part of a path, its last slash included.
size_t FolderLength(const HostChar* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i] != 0; ++i) {
    if (path[i] == '/') folder = i + 1;
  }
  return folder;
}

// `head` bytes of `folder` followed by `tail` and a zero.
bool JoinName(const HostChar* folder, size_t head, const char* tail, size_t size, Buffer<HostChar>& name) {
  if (!name.Allocate(head + size + 1)) {
    errno = ENOMEM;
    return false;
  }
  for (size_t i = 0; i < head; ++i) name.data()[i] = folder[i];
  for (size_t i = 0; i < size; ++i) name.data()[head + i] = tail[i];
  name.data()[head + size] = 0;
  return true;
}

// The folder of `path`, "." when the name has none.
bool FolderOf(const HostChar* path, Buffer<HostChar>& folder) {
  const size_t n = FolderLength(path);
  return n == 0 ? JoinName(path, 0, ".", 1, folder) : JoinName(path, n, "", 0, folder);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// --- where an output name leads ---

// The kernel's rule for links in shared folders (protected_symlinks), applied
// whatever the system's setting: in a folder that is sticky and writable by
// all, such as /tmp, a link is followed only when it belongs to the caller or
// to the folder's owner, so that no other user can plant one that leads a
// privileged writer to a file of its choosing.
bool MayFollow(const struct stat& link, const struct stat& folder) {
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// The number a name in a descriptor table ends with, or -1.
int NumberAtEnd(const HostChar* path) {
  const HostChar* digits = path + FolderLength(path);
  if (*digits == 0) return -1;
  long n = 0;
  for (; *digits != 0; ++digits) {
    if (*digits < '0' || *digits > '9' || n > 0xFFFFFF) return -1;
    n = n * 10 + (*digits - '0');
  }
  return static_cast<int>(n);
}

// The descriptor is written through, closed by the commit.
bool WriteStraight(PendingOutput& out, int fd) {
  if (SeamFails()) {
    close(fd);
    errno = EIO;
    return false;
  }
  out.handle = fd;
  return true;
}

// A device, a pipe or a socket: opened as it is, never created nor truncated.
// What it opens to decides: a regular file found here (the name changed
// since it was looked at, or a link of another process's descriptors) is
// refused, since it could not be replaced whole.
bool OpenStraight(PendingOutput& out) {
  int fd;
  do {
    fd = open(out.target.data(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
    close(fd);
    errno = EPERM;
    return false;
  }
  return WriteStraight(out, fd);
}

// A link in /proc stands for an open file, not for a name. One of this
// process's descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written
// through a copy of the descriptor itself: its offset and O_APPEND hold, a
// pipe stays the pipe, and a file deleted since it was opened is still the
// file written, as a shell's redirection means.
bool OpenDescriptorLink(PendingOutput& out, const struct stat& folder, const struct stat& table) {
  const int n = SameFile(folder, table) ? NumberAtEnd(out.target.data()) : -1;
  struct stat named, held;
  if (n < 0 || stat(out.target.data(), &named) != 0 || fstat(n, &held) != 0 || !SameFile(named, held))
    return OpenStraight(out);
  const int mode = fcntl(n, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return false;
  }
  const int fd = fcntl(n, F_DUPFD_CLOEXEC, 0);
  return fd >= 0 && WriteStraight(out, fd);
}

enum class Hop { kNext, kDone, kFailed };

// Takes one hop from a symbolic link at out.target to the name it holds.
Hop FollowLink(PendingOutput& out, const struct stat& link) {
  Buffer<HostChar> folderName;
  struct stat folder, table;
  if (!FolderOf(out.target.data(), folderName) || stat(folderName.data(), &folder) != 0) return Hop::kFailed;
  if (stat("/proc/self/fd", &table) == 0 && link.st_dev == table.st_dev)
    return OpenDescriptorLink(out, folder, table) ? Hop::kDone : Hop::kFailed;
  if (!MayFollow(link, folder)) {
    errno = EACCES;
    return Hop::kFailed;
  }
  char text[4096];
  const ssize_t n = readlink(out.target.data(), text, sizeof text);
  if (n < 0) return Hop::kFailed;
  if (n == 0 || size_t(n) == sizeof text) {
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return Hop::kFailed;
  }
  const size_t keep = text[0] == '/' ? 0 : FolderLength(out.target.data());
  Buffer<HostChar> next;
  if (!JoinName(out.target.data(), keep, text, size_t(n), next)) return Hop::kFailed;
  out.target = static_cast<Buffer<HostChar>&&>(next);
  return Hop::kNext;
}

// --- the temporary file ---

// A short name beside the target, new on every call: ".ox" and eight hex
// digits, so that any name the target may have leaves room for it.
bool NameTemporary(const Buffer<HostChar>& target, Buffer<HostChar>& name) {
  static uint32_t counter = 0;
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint32_t mix = static_cast<uint32_t>(getpid()) * 0x9E3779B1u ^ static_cast<uint32_t>(now.tv_nsec) ^
                 (++counter * 0x85EBCA6Bu);
  char tail[11] = {'.', 'o', 'x'};
  for (int i = 3; i < 11; ++i, mix >>= 4) tail[i] = "0123456789abcdef"[mix & 15];
  return JoinName(target.data(), FolderLength(target.data()), tail, sizeof tail, name);
}

// A file with no name in the target's folder; kInvalidFileHandle with errno
// when the file system has no such files (or the call failed). Tests can make
// the system seem to lack them, so that the named way is walked.
FileHandle CreateUnnamed(const Buffer<HostChar>& target) {
#if defined(O_TMPFILE)
  Buffer<HostChar> folder;
  if (!FolderOf(target.data(), folder)) return kInvalidFileHandle;
  int fd;
  do {
    fd = open(folder.data(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && g_platformFaults.noUnnamedFiles) {
    close(fd);
    errno = EOPNOTSUPP;
    return kInvalidFileHandle;
  }
  if (SeamFails() && fd >= 0) {
    close(fd);
    errno = EIO;
    return kInvalidFileHandle;
  }
  return fd < 0 ? kInvalidFileHandle : fd;
#else
  (void)target;
  errno = EOPNOTSUPP;
  return kInvalidFileHandle;
#endif
}

// Gives the open unnamed file a name beside the target.
bool LinkUnnamed(PendingOutput& out) {
  char self[40] = "/proc/self/fd/";
  size_t n = 14;
  char digits[12];
  size_t d = 0;
  for (uint32_t v = static_cast<uint32_t>(out.handle); d == 0 || v != 0; v /= 10)
    digits[d++] = char('0' + v % 10);
  while (d > 0) self[n++] = digits[--d];
  self[n] = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!NameTemporary(out.target, out.temporary)) return false;
    const bool linked = linkat(AT_FDCWD, self, AT_FDCWD, out.temporary.data(), AT_SYMLINK_FOLLOW) == 0;
    if (SeamFails()) {
      if (!linked) out.temporary.Clear();
      return false;  // a name given is removed with the temporary file
    }
    if (linked) return true;
    if (errno != EEXIST) break;
  }
  out.temporary.Clear();
  return false;
}

// The permission bits a file created now gets from 0666: the process's umask
// can only be read by setting it, so it is set back at once.
mode_t NewFileMode() {
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// A named temporary file beside the target, created exclusively (mkostemp)
// so that it is this call's own, with the bits a new file would have.
FileHandle CreateNamed(PendingOutput& out) {
  static const char kPattern[] = ".oxXXXXXX";
  if (!JoinName(out.target.data(), FolderLength(out.target.data()), kPattern, sizeof kPattern - 1,
                out.temporary))
    return kInvalidFileHandle;
  const int fd = mkostemp(out.temporary.data(), O_CLOEXEC);
  if (fd >= 0 && !SeamFails()) return fd;
  if (fd >= 0) {
    unlink(out.temporary.data());
    close(fd);
    errno = EIO;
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

// A regular file at out.target (`existing`), or a name not yet taken (null):
// a temporary file beside it, swapped in by the commit.
bool BeginReplacing(PendingOutput& out, const struct stat* existing) {
  // Replacing a file must not get round its being read-only.
  if (existing != nullptr && faccessat(AT_FDCWD, out.target.data(), W_OK, AT_EACCESS) != 0) return false;
  out.existed = existing != nullptr;
  out.handle = CreateUnnamed(out.target);
  out.unnamed = out.handle != kInvalidFileHandle;
  if (!out.unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    out.handle = CreateNamed(out);
    if (out.handle == kInvalidFileHandle) return false;
  }
  out.replacing = true;
  struct stat created;
  if (fstat(Descriptor(out.handle), &created) != 0) {
    // Not yet known by its number: a name it has is this call's, from mkostemp.
    const int error = errno;
    if (!out.temporary.empty()) unlink(out.temporary.data());
    out.temporary.Clear();
    close(Descriptor(out.handle));
    out.handle = kInvalidFileHandle;
    errno = error;
    return false;
  }
  out.identity.device = static_cast<uint64_t>(created.st_dev);
  out.identity.file = static_cast<uint64_t>(created.st_ino);
  out.identity.regular = true;
  if (existing != nullptr) {
    // The new file takes the old one's place with its permissions and owner.
    (void)!fchown(Descriptor(out.handle), existing->st_uid, existing->st_gid);
    (void)!fchmod(Descriptor(out.handle), existing->st_mode & 07777);
  } else if (!out.unnamed) {
    (void)!fchmod(Descriptor(out.handle), NewFileMode());
  }
  return true;
}

// The new file's data reaches the disk before its name moves, so that a
// power loss leaves the old file or the new one, never the name on a file
// whose bytes were not yet written.
bool Flush(FileHandle handle) {
  int done;
  do {
    done = fdatasync(Descriptor(handle));
  } while (done != 0 && errno == EINTR);
  return !SeamFails() && done == 0;
}

}  // namespace

// The name is looked at hop by hop: a regular file or a name not yet taken
// is replaced, a link followed as the kernel's rule for shared folders
// allows, and anything else written through as it opens.
bool BeginOutputFile(HostText name, PendingOutput& out) {
  if (!TerminatedName(name, out.target)) {
    errno = ENOENT;
    return false;
  }
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (lstat(out.target.data(), &st) != 0) {
      // A name not yet taken; at the end of a link, the link's destination.
      return errno == ENOENT && BeginReplacing(out, nullptr);
    }
    if (S_ISREG(st.st_mode)) return BeginReplacing(out, &st);
    if (!S_ISLNK(st.st_mode)) return OpenStraight(out);
    const Hop next = FollowLink(out, st);
    if (next != Hop::kNext) return next == Hop::kDone;
  }
  errno = ELOOP;
  return false;
}

// The file is flushed, the unnamed one linked in under a temporary name,
// closed (a failed close may have lost bytes), then renamed over the target
// in one step.
bool CommitOutputFile(PendingOutput& out) {
  if (!out.replacing) {
    const bool closed = CloseFileHandle(out.handle);
    out.handle = kInvalidFileHandle;
    return closed;
  }
  bool done = Flush(out.handle) && (!out.unnamed || LinkUnnamed(out));
  int error = errno;
  if (!CloseFileHandle(out.handle) && done) {
    done = false;
    error = errno;
  }
  out.handle = kInvalidFileHandle;
  if (done && rename(out.temporary.data(), out.target.data()) != 0) {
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

// The target is the last hop BeginOutputFile took: not followed again.
FileHandle OpenReplacedFile(const PendingOutput& out) {
  if (!out.replacing || !out.existed) return kInvalidFileHandle;
  int fd;
  do {
    fd = open(out.target.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  return fd < 0 ? kInvalidFileHandle : fd;
}

}  // namespace oxtarn
