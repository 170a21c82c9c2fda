// A tag as bytes: the installer's strings are bytes in the ANSI code page, or
// UTF-16 in Unicode builds, while the input's markers are bytes (UTF-8 for
// anything beyond ASCII).
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/view.h"

namespace oxtarn {

// The next code point of UTF-16 text; a lone surrogate becomes U+FFFD.
template <typename Wide>
uint32_t NextCodePoint(View<Wide> text, size_t& i) {
  const uint32_t unit = static_cast<uint16_t>(text[i++]);
  if (unit >= 0xD800 && unit <= 0xDBFF && i < text.size) {
    const uint32_t low = static_cast<uint16_t>(text[i]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++i;
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return (unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit;
}

inline size_t Utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

inline uint8_t* PutUtf8(uint32_t cp, uint8_t* out) {
  const size_t n = Utf8Length(cp);
  for (size_t k = n; k-- > 1;) {
    out[k] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  // The lead byte's marks for 1 to 4 bytes (0, C0, E0, F0), one byte each.
  out[0] = static_cast<uint8_t>((0xF0E0C000u >> (8 * (n - 1))) | cp);
  return out + n;
}

// Bytes `text` takes as UTF-8 (a byte string: as it is).
template <typename Char>
size_t EncodedLength(View<Char> text) {
  if constexpr (sizeof(Char) == 1) {
    return text.size;
  } else {
    size_t bytes = 0;
    for (size_t i = 0; i < text.size;) bytes += Utf8Length(NextCodePoint(text, i));
    return bytes;
  }
}

// Writes `text` as bytes at `out`; returns the end.
template <typename Char>
uint8_t* EncodeText(View<Char> text, uint8_t* out) {
  if constexpr (sizeof(Char) == 1) {
    for (Char c : text) *out++ = static_cast<uint8_t>(c);
    return out;
  } else {
    for (size_t i = 0; i < text.size;) out = PutUtf8(NextCodePoint(text, i), out);
    return out;
  }
}

}  // namespace oxtarn
