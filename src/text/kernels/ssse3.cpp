// The SSSE3 kernel: for CPUs without AVX2. Each 64-byte block
// is classified and translated 16 bytes at a time; a block of digits only is
// decoded straight from the registers, any other has its skipped bytes
// squeezed out by shuffles into a small buffer, which is decoded 64 digits
// at a time.
#include "text/kernels/sse_ops.h"

namespace oxtarn {
namespace {

struct Ssse3 {
  using Vector = __m128i;
  using Mask = unsigned;
  static constexpr size_t kWidth = 16;
  static constexpr Mask kAllDigits = 0xFFFF;

  static __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

  // The constants, loaded once a run.
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i digitLow = LoadTable16(kNibbles.digitLow), digitHigh = LoadTable16(kNibbles.digitHigh);
  const __m128i selectLow = LoadTable16(kNibbles.selectLow);
  const __m128i offsetHigh = LoadTable16(kNibbles.offsetHigh), offsetLow = LoadTable16(kNibbles.offsetLow);
  const __m128i white = LoadTable16(kNibbles.white);
  const __m128i mergePairs = _mm_set1_epi32(kMergePairs), mergeQuads = _mm_set1_epi32(kMergeQuads);
  const __m128i packGroups = PackGroups16();

  Classified<Ssse3> Classify(__m128i x) const {
    const __m128i high = _mm_and_si128(_mm_srli_epi32(x, 4), nibble);
    const __m128i low = _mm_and_si128(x, nibble);
    const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(digitLow, low), _mm_shuffle_epi8(digitHigh, high));
    const __m128i lowIndex = _mm_or_si128(x, _mm_shuffle_epi8(selectLow, high));
    const __m128i offset =
        _mm_add_epi8(_mm_shuffle_epi8(offsetHigh, high), _mm_shuffle_epi8(offsetLow, lowIndex));
    Classified<Ssse3> c;
    c.values = _mm_add_epi8(x, offset);
    c.digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_setzero_si128())));
    c.pads = static_cast<unsigned>(_mm_movemask_epi8(classes));
    return c;
  }

  unsigned White(__m128i x) const {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_shuffle_epi8(white, x))));
  }

  // 16 digit values to 12 bytes, and 4 bytes of scratch.
  void Decode(__m128i values, uint8_t* out) const {
    const __m128i quads = _mm_madd_epi16(_mm_maddubs_epi16(values, mergePairs), mergeQuads);
    Store(out, _mm_shuffle_epi8(quads, packGroups));
  }

  static uint8_t* Squeeze(__m128i values, unsigned digits, uint8_t* out) {
    return Squeeze16(values, digits, out);
  }
};

}  // namespace

Base64Bulk DecodeBulkSsse3(const uint8_t* in, size_t size, uint8_t* out, bool strict) {
  return DecodeBulkStaged<Ssse3>(in, size, out, strict);
}

// 16 units a step: their high bits tested together, the low bytes packed.
size_t NarrowAsciiSsse3(const uint8_t* in, size_t units, uint8_t* out) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  size_t n = 0;
  for (; n + 16 <= units; n += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * n));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * n + 16));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(_mm_or_si128(a, b), high), _mm_setzero_si128())) !=
        0xFFFF)
      break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packus_epi16(a, b));
  }
  return n;
}

}  // namespace oxtarn
