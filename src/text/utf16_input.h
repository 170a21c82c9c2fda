// UTF-16 text read as UTF-8: an input that starts with a byte order mark
// (FF FE little-endian, FE FF big-endian) is turned into UTF-8 piece by
// piece, so that markers, markup and Base64 digits are found as in any other
// input. A code unit or surrogate pair split between pieces is carried over.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxtarn {

enum class TextEncoding : uint8_t { kBytes, kUtf16Le, kUtf16Be };

// The encoding the first bytes of an input announce (at least 2 of them).
TextEncoding DetectTextEncoding(const uint8_t* first, size_t size);

// The encoding's byte order mark, as written at the start of a file.
constexpr size_t kUtf16MarkSize = 2;

struct Utf16Reader {
  bool bigEndian;
  int16_t oddByte;    // the first byte of a split code unit, or -1
  uint16_t highHalf;  // a high surrogate waiting for its low one, or 0
};

void Utf16ReaderInit(Utf16Reader& reader, TextEncoding encoding);

// The most UTF-8 bytes `size` UTF-16 bytes (and what a reader carries) give.
constexpr size_t Utf16ToUtf8Bound(size_t size) { return size + size / 2 + 8; }

// Turns `size` bytes at `in` into UTF-8 at `out` and returns the bytes
// written. `out` may overlap `in` when it starts at least
// Utf16ToUtf8Bound(size) - size bytes before it: every byte is read before
// any write can reach it. A lone surrogate gives U+FFFD.
size_t Utf16ToUtf8(Utf16Reader& reader, const uint8_t* in, size_t size, uint8_t* out);

// The end of the text: what the reader still carries (a high surrogate, an
// odd byte) as U+FFFD each, at most 6 bytes.
size_t Utf16Finish(Utf16Reader& reader, uint8_t* out);

// Offsets in the UTF-8 that Utf16ToUtf8 gives, taken back to the UTF-16
// bytes they were read from. Walks whole characters of UTF-16 text (no byte
// order mark) from `in`, adding to `at` the UTF-8 bytes each gives, while `at`
// is below `limit`, and returns the bytes walked. A character that `size`
// bytes do not complete is left for the next piece, unless `atEnd`: there a
// lone byte or high surrogate counts as the U+FFFD that Utf16Finish gives.
size_t Utf16WalkTo(TextEncoding encoding, const uint8_t* in, size_t size, bool atEnd, uint64_t limit,
                   uint64_t& at);

// The other way, for writing into a UTF-16 file: UTF-8 (as oxtarn writes it)
// as UTF-16 in the reader's byte order; at most 2 bytes per input byte.
size_t Utf8ToUtf16(TextEncoding encoding, const uint8_t* in, size_t size, uint8_t* out);

}  // namespace oxtarn
