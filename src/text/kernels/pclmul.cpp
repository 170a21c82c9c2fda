// CRC-32 (gzip's, bits reflected) by folding with carry-less multiplication,
// as in V. Gopal et al., "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ Instruction" (Intel white paper, 2009). Four 128-bit lanes each
// fold 64 bytes ahead: a lane's value A times x^(512) mod P equals its low
// half times one constant xor its high half times another, a 96-bit result
// that is xored into the lane's next 16 bytes. At the end the lanes fold into
// one, the rest of the 16-byte blocks fold into it, and what is left is
// reduced to 32 bits: 128 → 64 bits by one more fold, then Barrett's
// reduction with the quotient x^64 / P.
//
// Constants, each bit-reflected to match the reflected data, and shifted one
// bit left for the reflected product's position (k(n) = reflect32(x^n mod P)
// << 1): the lane folds k(4·128 ± 32), the single folds k(128 ± 32), the
// 64 → 32 bit fold k(64), Barrett's mu = reflect33(x^64 / P) and P itself.
#include <emmintrin.h>
#include <wmmintrin.h>

#include "text/kernels/kernels.h"

namespace oxtarn {
namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// `lane` advanced by 128·n bits (its constants' distance) and xored with `next`.
inline __m128i Fold(__m128i lane, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

}  // namespace

uint32_t Crc32FoldPclmul(uint32_t crc, const uint8_t* data, size_t size) {
  const __m128i fold4 = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);    // k(480), k(544)
  const __m128i fold1 = _mm_set_epi64x(0x0CCAA009E, 0x1751997D0);    // k(96), k(160)
  const __m128i fold64 = _mm_set_epi64x(0, 0x163CD6124);             // k(64)
  const __m128i barrett = _mm_set_epi64x(0x1F7011641, 0x1DB710641);  // mu, P
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);

  // The register, inverted as gzip starts it, xored into the first bytes.
  __m128i a = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i b = Load(data + 16), c = Load(data + 32), d = Load(data + 48);
  data += 64;
  size -= 64;
  for (; size >= 64; size -= 64, data += 64) {
    a = Fold(a, fold4, Load(data));
    b = Fold(b, fold4, Load(data + 16));
    c = Fold(c, fold4, Load(data + 32));
    d = Fold(d, fold4, Load(data + 48));
  }
  a = Fold(Fold(Fold(a, fold1, b), fold1, c), fold1, d);
  for (; size >= 16; size -= 16, data += 16) a = Fold(a, fold1, Load(data));

  // 128 → 96 bits: the low half times x^96, the high half as it is.
  a = _mm_xor_si128(_mm_clmulepi64_si128(a, fold1, 0x10), _mm_srli_si128(a, 8));
  // 96 → 64 bits: the low 32 bits times x^64.
  a = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(a, low32), fold64, 0x00), _mm_srli_si128(a, 4));
  // Barrett: the quotient's estimate from the low 32 bits, times P, cancels
  // them; the remainder is the next 32.
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(a, low32), barrett, 0x10), low32);
  t = _mm_clmulepi64_si128(t, barrett, 0x00);
  const uint32_t remainder = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(a, t), 4)));
  return ~remainder;
}

}  // namespace oxtarn
