// Searching a byte string for another.
#pragma once

#include "common/view.h"

namespace oxtarn {

// Offset of the first occurrence of `needle` in `haystack`, or kNotFound. An
// empty needle never occurs. Linear in the haystack's size whatever the
// text, and allocates nothing.
size_t FindBytes(ByteView haystack, ByteView needle);

// The same by the Two-Way algorithm alone, which FindBytes turns to when
// text made to look like the needle slows its filter; for the tests and
// fuzzers that hold it to a plain search.
size_t FindBytesTwoWay(ByteView haystack, ByteView needle);

// Offset of the first byte equal to `a`, `b` or `c`, or `size` when there is
// none: the XML scan's passes over character data (which only "<" and "&"
// interrupt), tags (up to ">" or a quote), comments and sections.
size_t FindAnyByte(const uint8_t* bytes, size_t size, uint8_t a, uint8_t b, uint8_t c);

inline size_t FindEitherByte(const uint8_t* bytes, size_t size, uint8_t a, uint8_t b) {
  return FindAnyByte(bytes, size, a, b, b);
}

}  // namespace oxtarn
