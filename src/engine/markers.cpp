#include "engine/markers.h"

#include "text/utf8.h"

namespace oxtarn {

// The tag is encoded once: the end marker is the start marker with "/"
// after its "<".
bool BuildMarkers(HostText tag, ByteBuffer& startMarker, ByteBuffer& endMarker) {
  const size_t size = EncodedLength(tag) + 2;
  if (!startMarker.Allocate(size) || !endMarker.Allocate(size + 1)) return false;
  uint8_t* start = startMarker.data();
  uint8_t* end = endMarker.data();
  start[0] = '<';
  *EncodeText(tag, start + 1) = '>';
  end[0] = '<';
  end[1] = '/';
  for (size_t i = 1; i < size; ++i) end[i + 1] = start[i];
  return true;
}

}  // namespace oxtarn
