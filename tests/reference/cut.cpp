#include "reference/cut.h"

#include "text/find.h"

namespace oxtarn {
namespace {

// The text after the first occurrence of `marker`, or the text unchanged.
ByteView SkipPast(ByteView text, ByteView marker) {
  const size_t at = FindBytes(text, marker);
  return at == kNotFound ? text : text.Tail(at + marker.size);
}

}  // namespace

ByteView ExtractBetween(ByteView text, ByteView startMarker, ByteView endMarker) {
  const size_t star = FindElement(startMarker, uint8_t('*'));
  if (star != kNotFound) {
    text = SkipPast(text, startMarker.Head(star));
    startMarker = startMarker.Tail(star + 1);
  }
  text = SkipPast(text, startMarker);
  const size_t end = FindBytes(text, endMarker);
  return end == kNotFound ? text : text.Head(end);
}

}  // namespace oxtarn
