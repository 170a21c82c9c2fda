// The SSSE3 kernel: the baseline for both Windows targets. Each 64-byte block
// is classified and translated 16 bytes at a time; a block of digits only is
// decoded straight from the registers, any other has its skipped bytes
// squeezed out by shuffles into a small buffer, which is decoded 64 digits
// at a time.
#include "text/kernels/sse_ops.h"

namespace oxtarn {
namespace {

struct Classified {
  __m128i values;   // the digit values, where the bytes are digits
  unsigned digits;  // one bit a byte
  unsigned pads;
};

inline Classified Classify(__m128i x) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi32(x, 4), nibble);
  const __m128i low = _mm_and_si128(x, nibble);
  const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(LoadTable16(kNibbles.digitLow), low),
                                        _mm_shuffle_epi8(LoadTable16(kNibbles.digitHigh), high));
  const __m128i lowIndex = _mm_or_si128(x, _mm_shuffle_epi8(LoadTable16(kNibbles.selectLow), high));
  const __m128i offset = _mm_add_epi8(_mm_shuffle_epi8(LoadTable16(kNibbles.offsetHigh), high),
                                      _mm_shuffle_epi8(LoadTable16(kNibbles.offsetLow), lowIndex));
  Classified c;
  c.values = _mm_add_epi8(x, offset);
  c.digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_setzero_si128())));
  c.pads = static_cast<unsigned>(_mm_movemask_epi8(classes));
  return c;
}

}  // namespace

Base64Bulk DecodeBulkSsse3(const uint8_t* in, size_t size, uint8_t* out) {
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
    Classified c[4];
    for (int k = 0; k < 4; ++k) {
      c[k] = Classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16 * k)));
    }
    if ((c[0].pads | c[1].pads | c[2].pads | c[3].pads) != 0) break;
    const unsigned all = c[0].digits & c[1].digits & c[2].digits & c[3].digits;
    if (all == 0xFFFF && written == read) {
      // Every byte a digit: 48 bytes from the registers. Each store runs 4
      // bytes past its 12, within the block just read.
      for (int k = 0; k < 4; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 12 * k), Pack16(c[k].values));
      }
      o += 48;
      continue;
    }
    uint8_t* end = stage + written;
    for (int k = 0; k < 4; ++k) end = Squeeze16(c[k].values, c[k].digits, end);
    written = static_cast<size_t>(end - stage);
    if (written - read >= kDecodeLag + kBlock) {
      for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stage + read + 16 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 12 * k), Pack16(v));
      }
      o += 48;
      read += kBlock;
    }
    if (written >= kStageLimit) {
      // Fewer than kDecodeLag + kBlock are waiting.
      for (size_t k = 0; k < kDecodeLag + kBlock; k += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(stage + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(stage + read + k)));
      }
      written -= read;
      read = 0;
    }
  }
  return FinishBulk(in, i, stage + read, written - read, out, o);
}

}  // namespace oxtarn
