#include "text/find.h"

#include <cstdint>

#include "text/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OXTARN_FIND_SSE2 1
#else
#define OXTARN_FIND_SSE2 0
#endif

namespace oxtarn {
namespace {

// The search looks for places where the needle's first and last bytes both
// match, and compares the rest only there. On ordinary text that is a pass
// at memory speed; on text made to look like the needle everywhere the
// comparisons could cost haystack times needle, so once they have cost more
// than the distance covered plus a margin, the search goes on with the
// Two-Way algorithm, which is linear whatever the text and needs no memory.
struct Search {
  ByteView haystack;
  ByteView needle;
  size_t work = 0;  // bytes compared so far in candidates
  size_t budget(size_t at) const { return at + 4 * needle.size + 4096; }
};

// Whether the needle occurs at `at`, whose first and last bytes match.
inline bool MatchesAt(Search& s, size_t at) {
  const uint8_t* h = s.haystack.data + at;
  size_t k = 1;
  const size_t last = s.needle.size - 1;
  while (k < last && h[k] == s.needle.data[k]) ++k;
  s.work += k;
  return k >= last;
}

// --- Two-Way: M. Crochemore, D. Perrin, "Two-way string-matching", Journal
// of the ACM 38(3), 1991; written as in C. Charras, T. Lecroq, "Exact String
// Matching Algorithms" (1997). Indices are signed: the critical position may
// be -1.

// The start, less one, of the needle's maximal suffix under the byte order
// (`reversed`: the opposite order), and that suffix's period.
intptr_t MaximalSuffix(const uint8_t* x, intptr_t m, bool reversed, intptr_t& period) {
  intptr_t ms = -1, j = 0, k = 1;
  period = 1;
  while (j + k < m) {
    const uint8_t a = x[j + k], b = x[ms + k];
    if (a == b) {
      if (k != period) {
        ++k;
      } else {
        j += period;
        k = 1;
      }
    } else if ((a < b) != reversed) {
      j += k;
      k = 1;
      period = j - ms;
    } else {
      ms = j;
      j = ms + 1;
      k = period = 1;
    }
  }
  return ms;
}

// The first occurrence of the needle (not empty, not longer than the
// haystack) in the haystack at `from` or later.
size_t FindLinear(ByteView haystack, ByteView needle, size_t from) {
  const uint8_t* x = needle.data;
  const uint8_t* y = haystack.data;
  const auto m = static_cast<intptr_t>(needle.size);
  const auto n = static_cast<intptr_t>(haystack.size);
  // The critical factorization x = x[0..ell] x[ell+1..m-1].
  intptr_t p = 0, q = 0;
  const intptr_t i1 = MaximalSuffix(x, m, false, p), i2 = MaximalSuffix(x, m, true, q);
  const intptr_t ell = i1 > i2 ? i1 : i2;
  intptr_t period = i1 > i2 ? p : q;
  intptr_t k = 0;
  while (k <= ell && k + period < m && x[k] == x[k + period]) ++k;
  if (k > ell) {
    // The needle has period `period`: after a match of the right part the
    // bytes a shift by that period keeps are known and not compared again.
    intptr_t memory = -1;
    for (intptr_t j = static_cast<intptr_t>(from); j <= n - m;) {
      intptr_t i = (ell > memory ? ell : memory) + 1;
      while (i < m && x[i] == y[i + j]) ++i;
      if (i < m) {
        j += i - ell;
        memory = -1;
        continue;
      }
      i = ell;
      while (i > memory && x[i] == y[i + j]) --i;
      if (i <= memory) return static_cast<size_t>(j);
      j += period;
      memory = m - period - 1;
    }
    return kNotFound;
  }
  // Otherwise a shift past the longer of the two parts is safe.
  period = (ell + 1 > m - ell - 1 ? ell + 1 : m - ell - 1) + 1;
  for (intptr_t j = static_cast<intptr_t>(from); j <= n - m;) {
    intptr_t i = ell + 1;
    while (i < m && x[i] == y[i + j]) ++i;
    if (i < m) {
      j += i - ell;
      continue;
    }
    i = ell;
    while (i >= 0 && x[i] == y[i + j]) --i;
    if (i < 0) return static_cast<size_t>(j);
    j += period;
  }
  return kNotFound;
}

// Candidates one by one from `at` to `last` (the last place the needle fits).
size_t FindScalar(Search& s, size_t at, size_t last) {
  const uint8_t first = s.needle.data[0], end = s.needle.data[s.needle.size - 1];
  const uint8_t* h = s.haystack.data;
  const size_t reach = s.needle.size - 1;
  for (; at <= last; ++at) {
    if (h[at] != first || h[at + reach] != end) continue;
    if (MatchesAt(s, at)) return at;
    if (s.work > s.budget(at)) return FindLinear(s.haystack, s.needle, at + 1);
  }
  return kNotFound;
}

#if OXTARN_FIND_SSE2

#if defined(__GNUC__)
#define OXTARN_TARGET_SSE2 __attribute__((target("sse2")))
#else
#define OXTARN_TARGET_SSE2
#endif

// 64 places at a time: the first byte compared at each place and the last
// byte at each place plus the needle's length less one.
OXTARN_TARGET_SSE2 size_t FindSse2(Search& s, size_t last) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(s.needle.data[0]));
  const __m128i end = _mm_set1_epi8(static_cast<char>(s.needle.data[s.needle.size - 1]));
  const uint8_t* h = s.haystack.data;
  const size_t reach = s.needle.size - 1;
  size_t at = 0;
  for (; at + 63 <= last; at += 64) {
    // Ahead of the hardware prefetchers, which alone leave this loop waiting
    // on memory.
    _mm_prefetch(reinterpret_cast<const char*>(h + at + 4096), _MM_HINT_T0);
    __m128i hit[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + 16 * k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + reach + 16 * k));
      hit[k] = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, end));
    }
    const __m128i any = _mm_or_si128(_mm_or_si128(hit[0], hit[1]), _mm_or_si128(hit[2], hit[3]));
    if (_mm_movemask_epi8(any) == 0) continue;
    for (int k = 0; k < 4; ++k) {
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit[k])); mask != 0; mask &= mask - 1) {
        const size_t place = at + 16 * k + static_cast<size_t>(__builtin_ctz(mask));
        if (MatchesAt(s, place)) return place;
        if (s.work > s.budget(place)) return FindLinear(s.haystack, s.needle, place + 1);
      }
    }
  }
  return FindScalar(s, at, last);
}

// Which of the 16 bytes at `p` equal one of the three: 0xFF where one does.
OXTARN_TARGET_SSE2 inline __m128i HitsSse2(const uint8_t* p, __m128i a, __m128i b, __m128i c) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)), _mm_cmpeq_epi8(v, c));
}

OXTARN_TARGET_SSE2 inline unsigned MaskSse2(__m128i hits) {
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// The offset of the first byte equal to `a`, `b` or `c`: 64 bytes a loop,
// then 16, the place taken from the compare mask; FindAnyByte goes on byte
// by byte from where it stops.
OXTARN_TARGET_SSE2 size_t FindAnySse2(const uint8_t* bytes, size_t size, uint8_t a, uint8_t b, uint8_t c) {
  const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b)),
                vc = _mm_set1_epi8(static_cast<char>(c));
  size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    __m128i hit[4];
    for (int k = 0; k < 4; ++k) hit[k] = HitsSse2(bytes + at + 16 * k, va, vb, vc);
    if (MaskSse2(_mm_or_si128(_mm_or_si128(hit[0], hit[1]), _mm_or_si128(hit[2], hit[3]))) == 0) continue;
    break;  // in these 64 bytes: the loop below finds it
  }
  for (; at + 16 <= size; at += 16) {
    if (const unsigned mask = MaskSse2(HitsSse2(bytes + at, va, vb, vc))) return at + __builtin_ctz(mask);
  }
  return at;
}

bool HasSse2() {
#if defined(__SSE2__)
  return true;
#else
  // Asked once and kept without a lock, which assumes one call at a time, as
  // the decoder's lazily chosen kernel does (text/base64.cpp).
  static int known = 0;  // 0: not asked yet, 1: no, 2: yes
  if (known == 0) known = (DetectCpuFeatures() & kCpuSse2) ? 2 : 1;
  return known == 2;
#endif
}

#endif

}  // namespace

size_t FindBytesTwoWay(ByteView haystack, ByteView needle) {
  if (needle.empty() || needle.size > haystack.size) return kNotFound;
  return FindLinear(haystack, needle, 0);
}

size_t FindAnyByte(const uint8_t* bytes, size_t size, uint8_t a, uint8_t b, uint8_t c) {
  size_t at = 0;
#if OXTARN_FIND_SSE2
  if (HasSse2()) at = FindAnySse2(bytes, size, a, b, c);
#endif
  for (; at < size && bytes[at] != a && bytes[at] != b && bytes[at] != c; ++at) {
  }
  return at;
}

size_t FindBytes(ByteView haystack, ByteView needle) {
  if (needle.empty() || needle.size > haystack.size) return kNotFound;
  Search s{haystack, needle};
  const size_t last = haystack.size - needle.size;
#if OXTARN_FIND_SSE2
  if (HasSse2()) return FindSse2(s, last);
#endif
  return FindScalar(s, 0, last);
}

}  // namespace oxtarn
