// SHA-256 compression with the SHA extensions (sha256rnds2, sha256msg1,
// sha256msg2), for CPUs that have them: as in S. Gulley et al., "Intel SHA
// Extensions: New Instructions Supporting the Secure Hash Algorithm on Intel
// Architecture Processors" (Intel white paper, 2013). The state sits in two
// registers as the instructions want it, ABEF and CDGH; each sha256rnds2
// does two rounds, and the message schedule is computed four words at a time
// beside the rounds that use the words before them.
#include <immintrin.h>

#include "text/kernels/kernels.h"

namespace oxtarn {
namespace {

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

}  // namespace

void Sha256CompressShaNi(uint32_t state[8], const uint8_t* blocks, size_t count) {
  // The message words are big-endian: each 32-bit lane's bytes reversed.
  const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  // From A..H in memory to the order the instructions take (names list the
  // lanes from the highest).
  const __m128i cdab = _mm_shuffle_epi32(Load(state), 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(Load(state + 4), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    // The four message quads the next rounds and the schedule need, oldest
    // first; each step takes the oldest and appends the one 16 words on.
    __m128i w0 = _mm_shuffle_epi8(Load(blocks), bigEndian);
    __m128i w1 = _mm_shuffle_epi8(Load(blocks + 16), bigEndian);
    __m128i w2 = _mm_shuffle_epi8(Load(blocks + 32), bigEndian);
    __m128i w3 = _mm_shuffle_epi8(Load(blocks + 48), bigEndian);
    for (unsigned quad = 0; quad < 16; ++quad) {
      const __m128i wk = _mm_add_epi32(w0, Load(kSha256RoundConstants + 4 * quad));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
      // W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16], for the
      // quad 16 words after w0: msg1 gives the sigma0 terms with W[t-16],
      // the words 7 back are w2 and w3 shifted by one word, and msg2 adds
      // the sigma1 terms, the last two from words it has just made.
      __m128i next = _mm_sha256msg1_epu32(w0, w1);
      next = _mm_add_epi32(next, _mm_alignr_epi8(w3, w2, 4));
      next = _mm_sha256msg2_epu32(next, w3);
      w0 = w1;
      w1 = w2;
      w2 = w3;
      w3 = next;
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  Store(state, _mm_blend_epi16(feba, dchg, 0xF0));   // DCBA
  Store(state + 4, _mm_alignr_epi8(dchg, feba, 8));  // HGFE
}

}  // namespace oxtarn
