// 128-bit pieces of the SSSE3 and AVX2 kernels. Included by each kernel's
// file, so each gets a copy built for its own instruction set.
#pragma once

#include <immintrin.h>

#include "text/kernels/common.h"

namespace oxtarn {
namespace {

inline __m128i LoadTable16(const uint8_t* table) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
}

// Moves the bytes of `v` that `mask` (one bit a byte) marks to `out`, in
// order, and returns the end of what it wrote. Writes 16 bytes; those past
// the end are scratch.
inline uint8_t* Compact16(__m128i v, unsigned mask, uint8_t* out) {
  const unsigned low = mask & 0xFF, high = (mask >> 8) & 0xFF;
  const __m128i shuffle = _mm_set_epi64x(static_cast<long long>(g_compactShuffle[1][high]),
                                         static_cast<long long>(g_compactShuffle[0][low]));
  const __m128i packed = _mm_shuffle_epi8(v, shuffle);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  out += __builtin_popcount(low);
  _mm_storeh_pi(reinterpret_cast<__m64*>(out), _mm_castsi128_ps(packed));
  return out + __builtin_popcount(high);
}

// Compact16, with a plain store for 16 digits: most 16-byte pieces of
// wrapped text hold no line break (measured: no slower than the shuffle
// alone on text with bytes skipped at random either).
inline uint8_t* Squeeze16(__m128i v, unsigned mask, uint8_t* out) {
  if (mask == 0xFFFF) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    return out + 16;
  }
  return Compact16(v, mask, out);
}

// Packs 16 digit values (0-63) into 12 bytes, in the low lanes.
inline __m128i Pack16(__m128i values) {
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  return _mm_shuffle_epi8(quads, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

}  // namespace
}  // namespace oxtarn
