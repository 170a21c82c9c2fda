// The POSIX backend's LocateName: a name as a full path, read component by
// component, and the identity of the regular file it names.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileio/backend.h"
#include "fileio/posix_internal.h"

namespace oxtarn {
namespace {

// Appends one component of a path to the absolute path in `place`: "." and
// empty ones (repeated slashes) add nothing, ".." drops the last component
// (none above the root). As the name is read, not as the kernel walks it: a
// ".." after a link to a folder may lead elsewhere, which only the identity
// of an existing file tells.
bool AddComponent(NamePlace& place, const HostChar* part, size_t size) {
  if (size == 0 || (size == 1 && part[0] == '.')) return true;
  if (size == 2 && part[0] == '.' && part[1] == '.') {
    while (place.size > 0 && place.path[place.size - 1] != '/') --place.size;
    if (place.size > 0) --place.size;
    return true;
  }
  if (place.size + 1 + size > kPlacePathCapacity) return false;
  place.path[place.size++] = '/';
  for (size_t i = 0; i < size; ++i) place.path[place.size++] = part[i];
  return true;
}

// The root is the empty path while components are added, "/" when it stays.
bool FullPath(const HostChar* name, NamePlace& place) {
  if (name[0] != '/') {
    if (getcwd(place.path, kPlacePathCapacity) == nullptr || place.path[0] != '/') return false;
    place.size = strlen(place.path);
    if (place.size == 1) place.size = 0;
  }
  for (size_t start = 0, i = 0;; ++i) {
    if (name[i] != '/' && name[i] != 0) continue;
    if (!AddComponent(place, name + start, i - start)) return false;
    if (name[i] == 0) break;
    start = i + 1;
  }
  if (place.size == 0) place.path[place.size++] = '/';
  return true;
}

}  // namespace

void LocateName(HostText name, NamePlace& place) {
  place.size = 0;
  place.exists = false;
  place.device = place.file = 0;
  HostChar terminated[kPlacePathCapacity];
  const size_t end = FindElement(name, HostChar(0));
  if (end != kNotFound) name = name.Head(end);
  if (name.empty() || name.size >= kPlacePathCapacity) return;
  for (size_t i = 0; i < name.size; ++i) terminated[i] = name[i];
  terminated[name.size] = 0;
  struct stat st;
  if (stat(terminated, &st) == 0 && S_ISREG(st.st_mode)) {
    place.exists = true;
    place.device = static_cast<uint64_t>(st.st_dev);
    place.file = static_cast<uint64_t>(st.st_ino);
  }
  if (!FullPath(terminated, place)) place.size = 0;
}

}  // namespace oxtarn
