// The whole-file extraction, kept as the reference the engine is held to:
// small enough to be obviously right, too greedy for memory to ship.
#include "reference/extract_whole.h"

#include "engine/markers.h"
#include "reference/cut.h"
#include "reference/whole_file.h"
#include "text/base64.h"
#include "text/find.h"

namespace oxtarn {
namespace {

// The offset of `part` within `whole`, which holds it.
size_t OffsetIn(const ByteBuffer& whole, ByteView part) {
  return static_cast<size_t>(part.data - whole.data());
}

}  // namespace

bool DecodeWholeFile(HostText inputName, HostText tag, HostText outputName) {
  ByteBuffer content;
  ReadFileToString(inputName, content);
  if (content.empty()) return false;
  ByteBuffer startMarker, endMarker;
  if (!BuildMarkers(tag, startMarker, endMarker)) return false;

  const size_t found = FindBytes(content.view(), startMarker.view());
  if (found == kNotFound) return false;
  // Without a "*" the cut would find the same first occurrence again: start
  // it there rather than scanning the text before it twice.
  const bool hasPrefix = FindElement(startMarker.view(), uint8_t('*')) != kNotFound;
  const ByteView text = hasPrefix ? content.view() : content.view().Tail(found);
  const ByteView block = ExtractBetween(text, startMarker.view(), endMarker.view());

  // The decoded bytes overwrite the block from its front: the whole call
  // holds the input once and nothing more.
  uint8_t* decoded = content.data() + OffsetIn(content, block);
  const size_t size = DecodeBase64(block.data, block.size, decoded);
  return WriteStringToFile(outputName, ByteView(decoded, size));
}

}  // namespace oxtarn
