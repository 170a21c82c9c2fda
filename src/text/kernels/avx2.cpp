// The AVX2 kernel: the SSSE3 kernel's plan with 32-byte registers for
// classifying, translating and decoding. Skipped bytes are squeezed out with
// 16-byte shuffles into a small buffer, decoded 64 digits at a time.
#include "text/kernels/sse_ops.h"

namespace oxtarn {
namespace {

struct Classified {
  __m256i values;   // the digit values, where the bytes are digits
  uint32_t digits;  // one bit a byte
  uint32_t pads;
};

inline __m256i Broadcast16(const uint8_t* table) { return _mm256_broadcastsi128_si256(LoadTable16(table)); }

inline Classified Classify(__m256i x) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(x, 4), nibble);
  const __m256i low = _mm256_and_si256(x, nibble);
  const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(Broadcast16(kNibbles.digitLow), low),
                                           _mm256_shuffle_epi8(Broadcast16(kNibbles.digitHigh), high));
  const __m256i lowIndex = _mm256_or_si256(x, _mm256_shuffle_epi8(Broadcast16(kNibbles.selectLow), high));
  const __m256i offset = _mm256_add_epi8(_mm256_shuffle_epi8(Broadcast16(kNibbles.offsetHigh), high),
                                         _mm256_shuffle_epi8(Broadcast16(kNibbles.offsetLow), lowIndex));
  Classified c;
  c.values = _mm256_add_epi8(x, offset);
  c.digits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())));
  c.pads = static_cast<uint32_t>(_mm256_movemask_epi8(classes));
  return c;
}

// Decodes 32 digit values into 24 bytes and stores them with 8 bytes of
// scratch after them.
inline void Store24(__m256i values, uint8_t* out) {
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i lanes =
      _mm256_shuffle_epi8(quads, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                                  1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m256i packed = _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
}

inline uint8_t* Squeeze32(__m256i v, uint32_t mask, uint8_t* out) {
  out = Squeeze16(_mm256_castsi256_si128(v), mask & 0xFFFF, out);
  return Squeeze16(_mm256_extracti128_si256(v, 1), mask >> 16, out);
}

}  // namespace

Base64Bulk DecodeBulkAvx2(const uint8_t* in, size_t size, uint8_t* out) {
  // Digits squeezed out of their blocks wait in `stage` from `read` to
  // `written`. A run of 64 is decoded only once kDecodeLag more follow it:
  // by then the small stores that squeezed it have left the store buffer,
  // and the wide load that reads it need not wait for them. The buffer is
  // long enough that moving the waiting digits back to its start is rare.
  constexpr size_t kStageLimit = 1024;
  constexpr size_t kDecodeLag = 2 * kBlock;
  uint8_t stage[kStageLimit + kDecodeLag + 2 * kBlock + 16];
  size_t read = 0, written = 0;
  size_t o = 0;
  size_t i = 0;
  for (; i + kBlock <= size; i += kBlock) {
    _mm_prefetch(reinterpret_cast<const char*>(in + i + kPrefetchDistance), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(out + o + kPrefetchDistance), _MM_HINT_T0);
    const Classified a = Classify(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)));
    const Classified b = Classify(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32)));
    if ((a.pads | b.pads) != 0) break;
    if ((a.digits & b.digits) == 0xFFFFFFFFu && written == read) {
      // Every byte a digit: 48 bytes from the registers; the scratch of the
      // second store stays within the block just read.
      Store24(a.values, out + o);
      Store24(b.values, out + o + 24);
      o += 48;
      continue;
    }
    uint8_t* end = stage + written;
    end = Squeeze32(a.values, a.digits, end);
    end = Squeeze32(b.values, b.digits, end);
    written = static_cast<size_t>(end - stage);
    if (written - read >= kDecodeLag + kBlock) {
      const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stage + read));
      const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stage + read + 32));
      Store24(low, out + o);
      Store24(high, out + o + 24);
      o += 48;
      read += kBlock;
    }
    if (written >= kStageLimit) {
      // Fewer than kDecodeLag + kBlock are waiting.
      for (size_t k = 0; k < kDecodeLag + kBlock; k += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(stage + k),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stage + read + k)));
      }
      written -= read;
      read = 0;
    }
  }
  return FinishBulk(in, i, stage + read, written - read, out, o);
}

}  // namespace oxtarn
