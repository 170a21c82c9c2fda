#include "engine/markers.h"

#include "text/utf8.h"

namespace oxtarn {
namespace {

bool BuildMarker(HostText tag, ByteView opening, ByteBuffer& marker) {
  if (!marker.Allocate(opening.size + EncodedLength(tag) + 1)) return false;
  uint8_t* out = marker.data();
  for (uint8_t b : opening) *out++ = b;
  out = EncodeText(tag, out);
  *out = '>';
  return true;
}

}  // namespace

bool BuildMarkers(HostText tag, ByteBuffer& startMarker, ByteBuffer& endMarker) {
  return BuildMarker(tag, BytesOf("<"), startMarker) && BuildMarker(tag, BytesOf("</"), endMarker);
}

}  // namespace oxtarn
