// The AVX-512 kernel (F, BW, VBMI, VBMI2): a 64-byte block is translated by
// one two-table byte permute, its digits squeezed together by vpcompressb
// and appended to the digits still waiting in a register, and every 64
// digits are decoded to 48 bytes. Nothing goes through memory but the input
// and the output.
#include <immintrin.h>

// GCC 12's byte-permute and broadcast intrinsics start from an undefined
// register, which its flow analysis reports as read uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "text/kernels/common.h"

namespace oxtarn {
namespace {

// Byte indices: 0 to 63, and the three bytes of each decoded 32-bit group
// from the top down.
struct Indices {
  uint8_t iota[64];
  uint8_t pack[64];
  constexpr Indices() : iota(), pack() {
    for (int j = 0; j < 64; ++j) iota[j] = static_cast<uint8_t>(j);
    for (int w = 0; w < 16; ++w) {
      pack[3 * w] = static_cast<uint8_t>(4 * w + 2);
      pack[3 * w + 1] = static_cast<uint8_t>(4 * w + 1);
      pack[3 * w + 2] = static_cast<uint8_t>(4 * w);
    }
  }
};

constexpr Indices kIndices;

inline __m512i Load64(const void* p) { return _mm512_loadu_si512(p); }

// Decodes 64 digit values into exactly 48 bytes.
inline void Store48(__m512i values, uint8_t* out) {
  const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(kMergePairs));
  const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(kMergeQuads));
  const __m512i packed = _mm512_permutexvar_epi8(Load64(kIndices.pack), quads);
  _mm512_mask_storeu_epi8(out, static_cast<__mmask64>(0xFFFFFFFFFFFFull), packed);
}

}  // namespace

// `strict` also ends the run before a block with a byte that is neither a
// digit, a pad nor white space (a flag, as in the other kernels' loop).
Base64Bulk DecodeBulkAvx512(const uint8_t* in, size_t size, uint8_t* out, bool strict) {
  // The values of the bytes 0x00 to 0x7F; those from 0x80 on are skipped
  // bytes by their top bit. "=" never reaches the table: a block that holds
  // one ends the kernel's run first.
  const uint8_t* table = kBase64Table.value;
  const __m512i lowValues = Load64(table);
  const __m512i highValues = Load64(table + 64);
  const __m512i iota = Load64(kIndices.iota);
  const uint8_t* whiteTable = kNibbles.white;
  __asm__("" : "+r"(whiteTable));
  const __m512i white = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(whiteTable)));
  const __m512i pad = _mm512_set1_epi8('=');
  __m512i waiting = _mm512_setzero_si512();  // digit values not yet decoded
  unsigned count = 0;                        // how many, from lane 0 on
  size_t o = 0;
  size_t i = 0;
  for (; i + kBlock <= size; i += kBlock) {
    _mm_prefetch(reinterpret_cast<const char*>(in + i + kPrefetchDistance), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(out + o + kPrefetchDistance), _MM_HINT_T0);
    const __m512i x = Load64(in + i);
    if (_mm512_cmpeq_epi8_mask(x, pad) != 0) break;
    const __m512i values = _mm512_permutex2var_epi8(lowValues, x, highValues);
    const __mmask64 digits = ~_mm512_movepi8_mask(_mm512_or_si512(values, x));
    if (strict) {
      const __mmask64 spaces = _mm512_cmpeq_epi8_mask(x, _mm512_shuffle_epi8(white, x));
      if (static_cast<uint64_t>(digits | spaces) != ~0ull) break;
    }
    if (static_cast<uint64_t>(digits) == ~0ull && count == 0) {
      Store48(values, out + o);
      o += 48;
      continue;
    }
    // Two 32-bit counts: a 64-bit one is a library call on i686.
    const uint64_t bits = static_cast<uint64_t>(digits);
    const unsigned found = static_cast<unsigned>(__builtin_popcount(static_cast<uint32_t>(bits)) +
                                                 __builtin_popcount(static_cast<uint32_t>(bits >> 32)));
    const __m512i packed = _mm512_maskz_compress_epi8(digits, values);
    // The new digits rotated up by `count` lanes: lane j holds new digit
    // j - count, and the lanes below `count` the ones past a full register.
    const __m512i rotated =
        _mm512_permutexvar_epi8(_mm512_sub_epi8(iota, _mm512_set1_epi8(static_cast<char>(count))), packed);
    const __m512i merged =
        _mm512_mask_blend_epi8(static_cast<__mmask64>((1ull << count) - 1), rotated, waiting);
    if (count + found >= 64) {
      Store48(merged, out + o);
      o += 48;
      waiting = rotated;
      count = count + found - 64;
    } else {
      waiting = merged;
      count += found;
    }
  }
  uint8_t pending[kBlock];
  _mm512_storeu_si512(pending, waiting);
  return FinishBulk(in, i, pending, count, out, o);
}

// 32 units a step: their high bits tested at once, the low bytes narrowed.
size_t NarrowAsciiAvx512(const uint8_t* in, size_t units, uint8_t* out) {
  const __m512i high = _mm512_set1_epi16(static_cast<short>(0xFF80));
  size_t n = 0;
  for (; n + 32 <= units; n += 32) {
    const __m512i x = Load64(in + 2 * n);
    if (_mm512_test_epi16_mask(x, high) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), _mm512_cvtepi16_epi8(x));
  }
  return n;
}

}  // namespace oxtarn
