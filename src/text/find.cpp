#include "text/find.h"

namespace oxtarn {

size_t FindBytes(ByteView haystack, ByteView needle) {
  if (needle.empty() || needle.size > haystack.size) return kNotFound;
  const size_t last = haystack.size - needle.size;
  for (size_t i = 0; i <= last; ++i) {
    size_t k = 0;
    while (k < needle.size && haystack.data[i + k] == needle.data[k]) ++k;
    if (k == needle.size) return i;
  }
  return kNotFound;
}

}  // namespace oxtarn
