// The AVX2 kernel: the SSSE3 kernel's plan with 32-byte registers for
// classifying, translating and decoding. Skipped bytes are squeezed out with
// 16-byte shuffles into a small buffer, decoded 64 digits at a time.
#include "text/kernels/sse_ops.h"

namespace oxtarn {
namespace {

inline __m256i Broadcast16(const uint8_t* table) { return _mm256_broadcastsi128_si256(LoadTable16(table)); }

struct Avx2 {
  using Vector = __m256i;
  using Mask = uint32_t;
  static constexpr size_t kWidth = 32;
  static constexpr Mask kAllDigits = 0xFFFFFFFFu;

  static __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

  // The constants, loaded once a run.
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i digitLow = Broadcast16(kNibbles.digitLow), digitHigh = Broadcast16(kNibbles.digitHigh);
  const __m256i selectLow = Broadcast16(kNibbles.selectLow);
  const __m256i offsetHigh = Broadcast16(kNibbles.offsetHigh), offsetLow = Broadcast16(kNibbles.offsetLow);
  const __m256i white = Broadcast16(kNibbles.white);
  const __m256i mergePairs = _mm256_set1_epi32(kMergePairs), mergeQuads = _mm256_set1_epi32(kMergeQuads);
  const __m256i packGroups = _mm256_broadcastsi128_si256(PackGroups16());
  const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);

  Classified<Avx2> Classify(__m256i x) const {
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(x, 4), nibble);
    const __m256i low = _mm256_and_si256(x, nibble);
    const __m256i classes =
        _mm256_and_si256(_mm256_shuffle_epi8(digitLow, low), _mm256_shuffle_epi8(digitHigh, high));
    const __m256i lowIndex = _mm256_or_si256(x, _mm256_shuffle_epi8(selectLow, high));
    const __m256i offset =
        _mm256_add_epi8(_mm256_shuffle_epi8(offsetHigh, high), _mm256_shuffle_epi8(offsetLow, lowIndex));
    Classified<Avx2> c;
    c.values = _mm256_add_epi8(x, offset);
    c.digits =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())));
    c.pads = static_cast<uint32_t>(_mm256_movemask_epi8(classes));
    return c;
  }

  uint32_t White(__m256i x) const {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_shuffle_epi8(white, x))));
  }

  // 32 digit values to 24 bytes, and 8 bytes of scratch: each 128-bit lane
  // packs its 12, and a permute joins them.
  void Decode(__m256i values, uint8_t* out) const {
    const __m256i quads = _mm256_madd_epi16(_mm256_maddubs_epi16(values, mergePairs), mergeQuads);
    Store(out, _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, packGroups), joinLanes));
  }

  static uint8_t* Squeeze(__m256i values, uint32_t digits, uint8_t* out) {
    out = Squeeze16(_mm256_castsi256_si128(values), digits & 0xFFFF, out);
    return Squeeze16(_mm256_extracti128_si256(values, 1), digits >> 16, out);
  }
};

}  // namespace

Base64Bulk DecodeBulkAvx2(const uint8_t* in, size_t size, uint8_t* out, bool strict) {
  return DecodeBulkStaged<Avx2>(in, size, out, strict);
}

// 32 units a step: their high bits tested together, the low bytes packed
// (within each 128-bit lane, which a permute puts back in order).
size_t NarrowAsciiAvx2(const uint8_t* in, size_t units, uint8_t* out) {
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
  size_t n = 0;
  for (; n + 32 <= units; n += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * n));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * n + 32));
    if (!_mm256_testz_si256(_mm256_or_si256(a, b), high)) break;
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), packed);
  }
  return n;
}

}  // namespace oxtarn
