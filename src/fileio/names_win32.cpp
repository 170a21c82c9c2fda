// The Windows backend's LocateName (a name's full path in the file system's
// upper case, and the identity of the regular file it names), and the path
// helpers the output uses: a name as a full path, a link's destination, the
// folder part of a name.
#include <windows.h>

#include "common/buffer.h"
#include "fileio/backend.h"
#include "fileio/win32_internal.h"

#if defined(OXTARN_UNICODE)
#define OXTARN_FINAL_PATH "GetFinalPathNameByHandleW"
#define OXTARN_FULL_PATH GetFullPathNameW
#else
#define OXTARN_FINAL_PATH "GetFinalPathNameByHandleA"
#define OXTARN_FULL_PATH GetFullPathNameA
#endif

namespace oxtarn {
namespace {

// The name up to its first zero as UTF-16, zero-terminated, converted as
// the ANSI file functions would; false when it is empty, too long for
// `capacity` or not in the code page.
bool WideName(HostText name, WCHAR* wide, size_t capacity) {
  const size_t end = FindElement(name, HostChar(0));
  if (end != kNotFound) name = name.Head(end);
  if (name.empty() || name.size >= capacity) return false;
#if defined(OXTARN_UNICODE)
  for (size_t i = 0; i < name.size; ++i) wide[i] = name[i];
  const size_t n = name.size;
#else
  const UINT page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, name.data, static_cast<int>(name.size), wide,
                                    static_cast<int>(capacity - 1));
  if (n <= 0) return false;
#endif
  wide[n] = 0;
  return true;
}

}  // namespace

// The file is opened with no access at all (which no share mode refuses),
// through links, a folder's name too (backup semantics); GetFullPathNameW
// resolves "." and ".." as every file function does, and LCMapStringW's
// upper case follows the file system's rules unless asked for linguistic
// ones.
void LocateName(HostText name, NamePlace& place) {
  place.size = 0;
  place.exists = false;
  place.device = place.file = 0;
  WCHAR* const wide = place.path;  // the name until the full path replaces it
  if (!WideName(name, wide, kPlacePathCapacity)) return;
  const HANDLE opened = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened != INVALID_HANDLE_VALUE) {
    FileIdentity identity;
    DWORD attributes;
    if (GetFileType(opened) == FILE_TYPE_DISK && ReadIdentity(opened, identity, attributes) &&
        identity.regular) {
      place.exists = true;
      place.device = identity.device;
      place.file = identity.file;
    }
    CloseHandle(opened);
  }
  WCHAR full[kPlacePathCapacity];
  const DWORD got = GetFullPathNameW(wide, kPlacePathCapacity, full, nullptr);
  if (got == 0 || got >= kPlacePathCapacity) return;
  const int folded = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, full, static_cast<int>(got), place.path,
                                  static_cast<int>(kPlacePathCapacity));
  place.size = folded > 0 ? static_cast<size_t>(folded) : 0;
}

namespace {

using GetFinal = DWORD(WINAPI*)(HANDLE, HostChar*, DWORD, DWORD);

// A path the system writes, asked again when its buffer is too small (the
// call then says how much it needs); on success it replaces `name`. With
// `final`, the name of the file `opened` is, else `name` as a full path. One
// loop for both: a template per query would copy it.
bool QueryPath(Buffer<HostChar>& name, GetFinal final, HANDLE opened) {
  Buffer<HostChar> path;
  DWORD need = MAX_PATH;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!path.Allocate(need + 1)) return false;
    const DWORD got = final != nullptr ? final(opened, path.data(), need + 1, 0)
                                       : OXTARN_FULL_PATH(name.data(), need + 1, path.data(), nullptr);
    if (got == 0) return false;
    if (got <= need) {
      name = static_cast<Buffer<HostChar>&&>(path);
      return true;
    }
    need = got;
  }
  return false;
}

}  // namespace

bool FinalName(HANDLE opened, Buffer<HostChar>& name) {
  const auto get = reinterpret_cast<GetFinal>(Kernel32Function(OXTARN_FINAL_PATH));
  return get == nullptr || QueryPath(name, get, opened);
}

bool MakeFull(Buffer<HostChar>& name) { return QueryPath(name, nullptr, nullptr); }

size_t FolderLength(const HostChar* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i] != 0; ++i) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') folder = i + 1;
  }
  return folder;
}

}  // namespace oxtarn
