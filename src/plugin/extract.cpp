#include "plugin/extract.h"

#include "fileio/fileio.h"
#include "plugin/request.h"
#include "text/base64.h"
#include "text/find.h"
#include "text/markers.h"

namespace oxtarn {
namespace {

// Bytes that `tag` takes in a marker. (Unused in Unicode builds.)
[[maybe_unused]] size_t EncodedLength(View<char> tag) { return tag.size; }

[[maybe_unused]] uint8_t* EncodeTag(View<char> tag, uint8_t* out) {
  for (char c : tag) *out++ = static_cast<uint8_t>(c);
  return out;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
template <typename Wide>
uint32_t NextCodePoint(View<Wide> tag, size_t& i) {
  const uint32_t unit = static_cast<uint16_t>(tag[i++]);
  if (unit >= 0xD800 && unit <= 0xDBFF && i < tag.size) {
    const uint32_t low = static_cast<uint16_t>(tag[i]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++i;
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return (unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit;
}

template <typename Wide>
size_t EncodedLength(View<Wide> tag) {
  size_t bytes = 0;
  for (size_t i = 0; i < tag.size;) {
    const uint32_t cp = NextCodePoint(tag, i);
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  return bytes;
}

template <typename Wide>
uint8_t* EncodeTag(View<Wide> tag, uint8_t* out) {
  for (size_t i = 0; i < tag.size;) {
    const uint32_t cp = NextCodePoint(tag, i);
    if (cp < 0x80) {
      *out++ = static_cast<uint8_t>(cp);
    } else if (cp < 0x800) {
      *out++ = static_cast<uint8_t>(0xC0 | (cp >> 6));
      *out++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out++ = static_cast<uint8_t>(0xE0 | (cp >> 12));
      *out++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else {
      *out++ = static_cast<uint8_t>(0xF0 | (cp >> 18));
      *out++ = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool BuildMarker(HostText tag, ByteView opening, ByteBuffer& marker) {
  if (!marker.Allocate(opening.size + EncodedLength(tag) + 1)) return false;
  uint8_t* out = marker.data();
  for (uint8_t b : opening) *out++ = b;
  out = EncodeTag(tag, out);
  *out = '>';
  return true;
}

// The offset of `part` within `whole`, which holds it.
size_t OffsetIn(const ByteBuffer& whole, ByteView part) {
  return static_cast<size_t>(part.data - whole.data());
}

}  // namespace

bool BuildMarkers(HostText tag, ByteBuffer& startMarker, ByteBuffer& endMarker) {
  return BuildMarker(tag, BytesOf("<"), startMarker) && BuildMarker(tag, BytesOf("</"), endMarker);
}

ExtractResult ExtractToFile(HostText inputName, HostText tag, HostText outputName) {
  ByteBuffer content;
  ReadFileToString(inputName, content);
  if (content.empty()) return ExtractResult::kNoInput;
  ByteBuffer startMarker, endMarker;
  if (!BuildMarkers(tag, startMarker, endMarker)) return ExtractResult::kOutOfMemory;

  const size_t found = FindBytes(content.view(), startMarker.view());
  if (found == kNotFound) return ExtractResult::kNoStartMarker;
  // Without a "*" the cut would find the same first occurrence again: start
  // it there rather than scanning the text before it twice.
  const bool hasPrefix = FindElement(startMarker.view(), uint8_t('*')) != kNotFound;
  const ByteView text = hasPrefix ? content.view() : content.view().Tail(found);
  const ByteView block = ExtractBetween(text, startMarker.view(), endMarker.view());

  // The decoded bytes overwrite the block from its front: the whole call
  // holds the input once and nothing more.
  uint8_t* decoded = content.data() + OffsetIn(content, block);
  const size_t size = DecodeBase64(block.data, block.size, decoded);
  return WriteStringToFile(outputName, ByteView(decoded, size)) ? ExtractResult::kWritten
                                                                : ExtractResult::kWriteFailed;
}

void ProcessRequest(HostText request) {
  const HostText inputName = GetField(request, HostChar('|'), 1);
  const HostText tagName = GetField(request, HostChar('|'), 2);
  const HostText outputName = GetField(request, HostChar('|'), 3);
  ExtractToFile(inputName, tagName, outputName);
}

}  // namespace oxtarn
