// The Windows backend's pending output: the temporary file beside the
// output, marked for deletion while it is written; the commit (flush, the
// old file's attributes, one rename, by handle or MoveFileEx, retried while
// another program holds the old file, or left for the next start of the
// system); the discard.
#include <windows.h>

#include "common/buffer.h"
#include "common/fault.h"
#include "fileio/backend.h"
#include "fileio/name.h"
#include "fileio/win32_internal.h"

#if defined(OXTARN_UNICODE)
#define OXTARN_MOVE_FILE_EX MoveFileExW
#define OXTARN_GET_ATTRIBUTES_EX GetFileAttributesExW
#define OXTARN_SET_ATTRIBUTES SetFileAttributesW
#else
#define OXTARN_MOVE_FILE_EX MoveFileExA
#define OXTARN_GET_ATTRIBUTES_EX GetFileAttributesExA
#define OXTARN_SET_ATTRIBUTES SetFileAttributesA
#endif

namespace oxtarn {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A real call's outcome, which the test seam may then turn into a failure:
// the call has run either way.
bool Checked(bool succeeded) {
  const bool injected = InjectedFailure();
  return succeeded && !injected;
}

using SetInformation = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// SetFileInformationByHandle, or null before Vista.
SetInformation SetInformationFunction() {
  return reinterpret_cast<SetInformation>(Kernel32Function("SetFileInformationByHandle"));
}

// Marks the open file for deletion when its last handle closes, or clears
// the mark. False where the system cannot (Windows XP) or refuses.
bool SetDeleteMark(HANDLE handle, bool remove) {
  const SetInformation set = SetInformationFunction();
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return set != nullptr && set(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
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
// shared so that MoveFileEx can move it while it is open, and marked for
// deletion before anything else is done: a process killed between the two
// calls leaves it empty. (FILE_FLAG_DELETE_ON_CLOSE would close that gap,
// but its mark cannot be cleared before Windows 10, and the file must
// outlive its handles once renamed.) The seam fails the mark before the
// call, so that a mark reported failed is not set.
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
    if (created != INVALID_HANDLE_VALUE) {
      out.marked = !InjectedFailure() && SetDeleteMark(created, true);
      return created;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  out.temporary.Clear();
  return INVALID_HANDLE_VALUE;
}

// What the name is now. A regular file is replaced (a link's destination in
// its place); anything else that opens is written straight through.
// A name that is there but does not open (a link loop under Wine) is
// refused rather than replaced.
enum class Existing { kNone, kRegular, kOther, kUnopened };
Existing Examine(PendingOutput& out, DWORD& attributes) {
  const HANDLE probe = OXTARN_CREATE_FILE(out.target.data(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Existing::kNone
                                                                          : Existing::kUnopened;
  }
  FileIdentity seen;
  Existing kind = Existing::kOther;
  if (GetFileType(probe) == FILE_TYPE_DISK && ReadIdentity(probe, seen, attributes) && seen.regular) {
    kind = Existing::kRegular;
    // Through a symbolic link (which Wine shows as a plain file), the file
    // the link leads to; for any other file its own name, as opened.
    if (!FinalName(probe, out.target)) kind = Existing::kNone;
  }
  CloseHandle(probe);
  return kind;
}

// Whether an open handle is the temporary file this call made.
bool IsOurs(HANDLE opened, const PendingOutput& out) {
  FileIdentity seen;
  DWORD attributes;
  return ReadIdentity(opened, seen, attributes) && seen.device == out.identity.device &&
         seen.file == out.identity.file;
}

// The temporary file opened again by name, not following a link, for its
// rename or removal once the writing handle is closed; only while it is
// still this call's.
HANDLE OpenOurs(const PendingOutput& out) {
  const HANDLE named = OXTARN_CREATE_FILE(out.temporary.data(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                          kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE || IsOurs(named, out)) return named;
  CloseHandle(named);
  return INVALID_HANDLE_VALUE;
}

// Removes the closed temporary file: marked for deletion through `opened`
// (OpenOurs; the handle is closed here), or where that cannot be done (XP)
// deleted by name while still ours.
void RemoveTemporary(PendingOutput& out, HANDLE opened) {
  if (opened == INVALID_HANDLE_VALUE) opened = OpenOurs(out);
  if (opened == INVALID_HANDLE_VALUE) return;
  const bool marked = SetDeleteMark(opened, true);
  CloseHandle(opened);
  if (!marked) OXTARN_DELETE_FILE(out.temporary.data());
}

// The replaced file's attributes and times, noting whether it is read-only;
// false when it is gone or a folder.
bool LookAtTarget(PendingOutput& out, WIN32_FILE_ATTRIBUTE_DATA& old) {
  if (!OXTARN_GET_ATTRIBUTES_EX(out.target.data(), GetFileExInfoStandard, &old) ||
      (old.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  out.readOnly = (old.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

// What users see of the replaced file passes to the new one: hidden, system
// and not-indexed, and its creation time. Archive is set, since the file has
// changed. Read-only is refused, not passed on (here when it was set after
// the call began). Returns the attributes, 0 when nothing is replaced.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD PassOnAttributes(PendingOutput& out, HANDLE written) {
  WIN32_FILE_ATTRIBUTE_DATA old;
  if (!LookAtTarget(out, old)) return 0;
  FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
  basic.CreationTime.LowPart = old.ftCreationTime.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(old.ftCreationTime.dwHighDateTime);
  basic.FileAttributes = (old.dwFileAttributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  const SetInformation set = SetInformationFunction();
  if (set != nullptr) set(written, FileBasicInfo, &basic, sizeof basic);
  return basic.FileAttributes;
}

// FILE_RENAME_INFO as FileRenameInfoEx takes it (Windows 10 1607 and later):
// flags where ReplaceIfExists was.
struct RenameInfo {
  DWORD flags;
  HANDLE root;
  DWORD length;  // of the name, in bytes
  WCHAR name[1];
};
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
// Replaces a file others have open with delete sharing, as rename(2) does.
constexpr DWORD kRenamePosixSemantics = 0x2;

// The rename to `target` as FileRenameInfoEx takes it, built once for every
// attempt. The kernel takes the name in its own form: "\??\" before
// "C:\dir\name", or in place of "\\?\", and "\??\UNC\" in place of the "\\"
// of "\\server\share\name". False, with the error, when it cannot be built.
bool RenameInfoFor(const Buffer<HostChar>& target, ByteBuffer& info) {
#if defined(OXTARN_UNICODE)
  // The name is UTF-16 already.
  const WCHAR* name = target.data();
  size_t length = 0;
  while (name[length] != 0) ++length;
#else
  // Counted by the conversion: a loop over chars would become strlen.
  const int need = MultiByteToWideChar(CP_ACP, 0, target.data(), -1, nullptr, 0);
  if (need <= 0) return false;
  size_t length = static_cast<size_t>(need) - 1;
  Buffer<WCHAR> wide;
  if (!wide.Allocate(length + 1)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (MultiByteToWideChar(CP_ACP, 0, target.data(), -1, wide.data(), need) != need) return false;
  const WCHAR* name = wide.data();
#endif
  if (!info.Allocate(sizeof(RenameInfo) + (length + 8) * 2)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  static constexpr WCHAR kLocal[] = L"\\??\\";
  static constexpr WCHAR kShare[] = L"\\??\\UNC\\";
  const WCHAR* lead = kLocal;
  size_t leadLength = sizeof kLocal / sizeof(WCHAR) - 1;
  if (length >= 2 && name[0] == '\\' && name[1] == '\\') {
    const bool local = length >= 4 && (name[2] == '?' || name[2] == '.') && name[3] == '\\';
    if (!local) {
      lead = kShare;
      leadLength = sizeof kShare / sizeof(WCHAR) - 1;
    }
    name += local ? 4 : 2;
    length -= local ? 4 : 2;
  }
  auto* rename = reinterpret_cast<RenameInfo*>(info.data());
  rename->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  rename->root = nullptr;
  WCHAR* at = rename->name;
  for (size_t i = 0; i < leadLength; ++i) *at++ = lead[i];
  for (size_t i = 0; i < length; ++i) *at++ = name[i];
  rename->length =
      static_cast<DWORD>(reinterpret_cast<uint8_t*>(at) - reinterpret_cast<uint8_t*>(rename->name));
  return true;
}

// Renames the open file in one step (Windows 10 1607 and later): 0, or the
// error. The test seam answers in its place, before the call, as a rename
// is whole or not at all.
DWORD RenameByHandle(HANDLE file, ByteBuffer& info) {
  if (g_platformFaults.renameAnswer != 0) return g_platformFaults.renameAnswer;
  const SetInformation set = SetInformationFunction();
  return set(file, kFileRenameInfoEx, info.data(), static_cast<DWORD>(info.size())) ? 0 : GetLastError();
}

// One rename puts the new file in place, never a sequence that leaves the
// name missing: by handle where the system can, else MoveFileEx (one
// rename(2) under Wine). 0, or the error. Any refusal of the rename by
// handle but a read-only target's is followed by MoveFileEx, at once and
// for every later attempt: systems without FileRenameInfoEx (Windows before
// 10, Wine) and file systems without POSIX renames (FAT, many shares)
// refuse it under several codes, a detail of the call a system takes
// otherwise must not fail every commit, and a file truly in use is refused
// by both. A rename happens whole or not at all, so the test seam fails
// MoveFileEx before the call, not after.
DWORD RenameOnce(PendingOutput& out, HANDLE file, ByteBuffer& byHandle) {
  if (!byHandle.empty()) {
    const DWORD error = RenameByHandle(file, byHandle);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (error == 0 || (LookAtTarget(out, data) && out.readOnly)) return error;
    byHandle.Clear();
  }
  if (InjectedFailure()) return ERROR_IO_DEVICE;
  const BOOL moved = OXTARN_MOVE_FILE_EX(out.temporary.data(), out.target.data(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  return moved ? 0 : GetLastError();
}

// A rename refused as another program's open file would be: the old file
// is there, a file, and not read-only (which is refused instead).
bool HeldElsewhere(PendingOutput& out, DWORD error) {
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION &&
      error != ERROR_USER_MAPPED_FILE) {
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  return LookAtTarget(out, data) && !out.readOnly;
}

// Sets or clears the temporary file's delete mark through `opened`, where
// this output is marked at all (`marking`); the seam fails it after the call.
bool Remark(HANDLE opened, bool remove, bool marking) {
  return !marking || Checked(SetDeleteMark(opened, remove));
}

// Whether the temporary name still leads to this call's file: a rename
// reported failed may have been done (a network share), and a mark set then
// would follow the file to the output's name.
bool StillNamed(const PendingOutput& out) {
  const HANDLE named = OpenOurs(out);
  if (named == INVALID_HANDLE_VALUE) return false;
  CloseHandle(named);
  return true;
}

// A file in use (a running program, a virus scanner's look at a new file)
// is tried again, with growing pauses, for about two seconds in all. The
// delete mark is cleared only for each attempt and set again for each pause,
// so that a process killed while it waits leaves no file; a mark that
// cannot be changed ends the commit, and a file still marked is never
// renamed.
constexpr DWORD kInUseWait = 2000;
constexpr DWORD kFirstPause = 10;
constexpr DWORD kLongestPause = 500;

DWORD RenameRetrying(PendingOutput& out, HANDLE file, bool marking) {
  ByteBuffer byHandle;  // the rename by handle, until it is refused
  if (SetInformationFunction() != nullptr && !RenameInfoFor(out.target, byHandle)) return GetLastError();
  DWORD waited = 0;
  for (DWORD pause = kFirstPause;; pause = pause * 2 < kLongestPause ? pause * 2 : kLongestPause) {
    out.inUse = false;
    if (!Remark(file, false, marking)) return GetLastError();
    const DWORD error = RenameOnce(out, file, byHandle);
    if (error == 0 || !HeldElsewhere(out, error)) return error;
    if (marking && !StillNamed(out)) return error;
    out.inUse = true;
    if (waited >= kInUseWait) return error;
    if (!Remark(file, true, marking)) {
      out.inUse = false;
      return GetLastError();
    }
    Sleep(pause);
    waited += pause;
  }
}

// Left beside the old file under its temporary name, the new file replaces
// it at the next start of the system, as NSIS's File /REBOOTOK does.
bool LeaveForReboot(PendingOutput& out) {
  if (InjectedFailure() || !OXTARN_MOVE_FILE_EX(out.temporary.data(), out.target.data(),
                                                MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
    return false;
  }
  out.atReboot = true;
  out.inUse = false;
  out.temporary.Clear();
  return true;
}

// A failed commit: the temporary file goes (through `opened` when given),
// the old file stays, the error is the one that failed the call.
bool Abandon(PendingOutput& out, HANDLE opened) {
  const DWORD error = GetLastError();
  if (out.handle != kInvalidFileHandle) {
    DiscardOutputFile(out);
  } else {
    RemoveTemporary(out, opened);
    out.temporary.Clear();
  }
  SetLastError(error);
  return false;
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
  if (kind == Existing::kUnopened) return false;
  if (kind == Existing::kOther) {
    // A device (NUL, CON), a pipe or a folder: written straight, or refused.
    out.handle = FromCreated(CreateWith(name, GENERIC_WRITE, 0, CREATE_ALWAYS));
    return out.handle != kInvalidFileHandle;
  }
  out.existed = kind == Existing::kRegular;
  // Replacing a file must not get round its being read-only.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    out.readOnly = true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (InjectedFailure()) return false;
  const HANDLE created = CreateTemporary(out);
  if (created == INVALID_HANDLE_VALUE) return false;
  out.handle = FromHandle(created);
  out.replacing = true;
  ReadIdentity(created, out.identity, attributes);
  return true;
}

// The data reaches the disk before the name moves, so that a power loss
// after the rename finds the whole new file, and the writing handle closes
// (both checked) while the old file still has the name. The system opens no
// file marked for deletion, so the mark is cleared for as long as it takes
// to open the second handle, kept for the rename, and set again through it.
bool CommitOutputFile(PendingOutput& out) {
  if (!out.replacing) {
    const FileHandle handle = out.handle;
    out.handle = kInvalidFileHandle;
    return CloseFileHandle(handle);
  }
  const HANDLE written = AsHandle(out.handle);
  if (!Checked(FlushFileBuffers(written) != FALSE)) return Abandon(out, INVALID_HANDLE_VALUE);
  const DWORD attributes = out.existed ? PassOnAttributes(out, written) : 0;
  if (out.readOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    return Abandon(out, INVALID_HANDLE_VALUE);
  }
  const bool marking = out.marked;
  if (marking) {
    out.marked = false;  // a failure may have cleared it: marked again on the way out
    if (!Checked(SetDeleteMark(written, false))) return Abandon(out, INVALID_HANDLE_VALUE);
  }
  const HANDLE opened = OpenOurs(out);
  if (opened == INVALID_HANDLE_VALUE) {
    if (GetLastError() == 0) SetLastError(ERROR_FILE_NOT_FOUND);
    return Abandon(out, INVALID_HANDLE_VALUE);
  }
  if (!Remark(opened, true, marking)) {
    const DWORD error = GetLastError();
    CloseHandle(opened);
    SetLastError(error);
    return Abandon(out, INVALID_HANDLE_VALUE);
  }
  out.handle = kInvalidFileHandle;
  if (!Checked(CloseHandle(written) != FALSE)) return Abandon(out, opened);
  // Windows XP: no handle took the attributes.
  if (attributes != 0 && SetInformationFunction() == nullptr) {
    OXTARN_SET_ATTRIBUTES(out.temporary.data(), attributes);
  }
  const DWORD error = RenameRetrying(out, opened, marking);
  CloseHandle(opened);
  if (error == 0 || (out.inUse && out.rebootOk && LeaveForReboot(out))) {
    out.temporary.Clear();
    return true;
  }
  // By name, which a rename reported failed but done (a network share)
  // leaves to no file: the handle would follow the file to its new name.
  SetLastError(error);
  return Abandon(out, INVALID_HANDLE_VALUE);
}

// A temporary file marked for deletion goes with its handle; otherwise (XP)
// it is removed by name while still ours.
void DiscardOutputFile(PendingOutput& out) {
  if (out.handle != kInvalidFileHandle) {
    if (out.replacing && !out.marked) out.marked = SetDeleteMark(AsHandle(out.handle), true);
    CloseHandle(AsHandle(out.handle));
    out.handle = kInvalidFileHandle;
  }
  if (out.replacing && !out.marked && !out.temporary.empty()) RemoveTemporary(out, INVALID_HANDLE_VALUE);
  out.temporary.Clear();
}

// By the name Examine found (a link's destination): a file held open by
// another program without delete or write sharing still reads.
FileHandle OpenReplacedFile(const PendingOutput& out) {
  if (!out.replacing || !out.existed) return kInvalidFileHandle;
  const HANDLE file = OXTARN_CREATE_FILE(out.target.data(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidFileHandle;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return kInvalidFileHandle;
  }
  return FromHandle(file);
}

}  // namespace oxtarn
