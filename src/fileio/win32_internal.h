// What the Windows backend's files (backend_win32.cpp, output_win32.cpp,
// names_win32.cpp) share: the file functions of the build's character set,
// handles as FileHandle, the fault seam, and the helpers of more than one
// file. Internal to fileio/.
#pragma once

#include <windows.h>

#include "common/buffer.h"
#include "common/host_char.h"
#include "fileio/backend.h"

namespace oxtarn {

#if defined(OXTARN_UNICODE)
static_assert(sizeof(HostChar) == sizeof(WCHAR), "Unicode builds pass UTF-16 names");
#define OXTARN_CREATE_FILE CreateFileW
#define OXTARN_DELETE_FILE DeleteFileW
#else
static_assert(sizeof(HostChar) == 1, "ANSI builds pass names in the ANSI code page");
#define OXTARN_CREATE_FILE CreateFileA
#define OXTARN_DELETE_FILE DeleteFileA
#endif

inline HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

inline FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// backend_win32.cpp

// A test-injected failure of the next system call, which then fails with
// ERROR_IO_DEVICE. One copy, called from every entry point.
bool InjectedFailure();

// CreateFile with the name up to its first zero; a name that cannot be
// passed fails as an invalid one.
HANDLE CreateWith(HostText name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags = FILE_ATTRIBUTE_NORMAL);

FileHandle FromCreated(HANDLE handle);

// An open file's volume, number, size and attributes (a folder is not
// regular); false, with nothing set, when the system cannot say. One copy
// for every look at a handle.
bool ReadIdentity(HANDLE handle, FileIdentity& identity, DWORD& attributes);

// A kernel32 function that came after Windows XP, or null where it is
// missing: looked up at run time, so that the plug-in still loads there.
void (*Kernel32Function(const char* name))();

// names_win32.cpp

// A symbolic link's destination, from a handle opened through it (Vista and
// later; XP has no symbolic links to files).
bool FinalName(HANDLE opened, Buffer<HostChar>& name);

// The name as a full path, whose folder the temporary file shares.
bool MakeFull(Buffer<HostChar>& name);

// The folder part of a name: up to its last separator or drive colon.
size_t FolderLength(const HostChar* path);

}  // namespace oxtarn
