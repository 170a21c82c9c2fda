/*
 * Turns a tag into the byte markers that bound its block, and runs a "|input|tag|output|" request
 * through ExtractStream with default options, leaving the report unread.
 */
#include "plugin/extract.h"

#include "plugin/engine.h"
#include "plugin/request.h"
#include "text/utf8.h"

namespace oxtarn {
namespace {

bool BuildMarker(HostText tag, ByteView opening, ByteBuffer& marker) {
  // Room for the opening bytes, the encoded tag and the closing '>': tag "ab" with "</" needs 2 +
  // 2 + 1 = 5 bytes.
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

void ProcessRequest(HostText request) {
  const HostText inputName = GetField(request, HostChar('|'), 1);
  const HostText tagName = GetField(request, HostChar('|'), 2);
  const HostText outputName = GetField(request, HostChar('|'), 3);
  static constexpr ExtractOptions kDefaults{};  // constant data, no constructor runs
  ExtractReport report;
  ExtractStream(inputName, tagName, outputName, kDefaults, report);
}

}  // namespace oxtarn
