// What the SSSE3 and AVX2 kernels share: 128-bit pieces, and the loop both
// run, written once over the register width. Included by each kernel's file,
// so each gets a copy built for its own instruction set; all of it has
// internal linkage, so no copy can stand in for another at link time.
#pragma once

#include <immintrin.h>

#include "text/kernels/common.h"

namespace oxtarn {
namespace {

inline __m128i LoadTable16(const uint8_t* table) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
}

// The shuffle that gathers the three bytes of each 32-bit lane's group (see
// kMergeQuads) in output order into the low 12 bytes; the last four read as
// zero.
inline __m128i PackGroups16() {
  return _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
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

// A register of input classified.
template <typename Isa>
struct Classified {
  typename Isa::Vector values;  // the digit values, where the bytes are digits
  typename Isa::Mask digits;    // one bit a byte
  typename Isa::Mask pads;
};

// Decodes the bulk of the input as DecodeBulkSsse3 and DecodeBulkAvx2 do,
// with the registers of `Isa`, which gives:
//   Vector, Mask, kWidth   a register, a mask of one bit for each of its
//                          kWidth bytes, kAllDigits with every bit set;
//   Load(p), Store(p, v)   unaligned moves;
//   Squeeze(values, digits, out)  stores the values of the digits at out, in
//                          order, with up to 16 bytes of scratch after them,
//                          and returns their end;
// and, on an Isa object that holds its constants in registers:
//   Classify(x)            the Classified of the bytes x;
//   White(x)               a Mask of the white space among the bytes x;
//   Decode(values, out)    stores the 3/4 kWidth bytes the digit values
//                          decode to, and kWidth/4 bytes of scratch after.
// The object is made once a run: with the tables loaded inside the loop
// instead, GCC reloaded them for every block (measured: AVX2 about 8% slower
// on an unbroken line in the cache).
//
// Each 64-byte block is classified and translated a register at a time; a
// block of digits only is decoded straight from the registers, any other has
// its skipped bytes squeezed out into `stage`, where its digits wait from
// `read` to `written` and are decoded 64 at a time. A run of 64 is decoded
// only once kDecodeLag more follow it: by then the small stores that
// squeezed it have left the store buffer, and the wide load that reads it
// need not wait for them. The buffer is long enough that moving the waiting
// digits back to its start is rare. `strict` also ends the run before a
// block with a byte that is neither a digit, a pad nor white space: a branch
// on a flag that never changes in the loop, which costs less than a second
// copy of the loop takes in the DLLs (about 1 KiB a kernel).
template <typename Isa>
Base64Bulk DecodeBulkStaged(const uint8_t* in, size_t size, uint8_t* out, bool strict) {
  const Isa isa;
  constexpr size_t kWidth = Isa::kWidth;
  constexpr size_t kRegisters = kBlock / kWidth;
  constexpr size_t kDecoded = kWidth / 4 * 3;
  constexpr size_t kStageLimit = 1024;
  constexpr size_t kDecodeLag = 2 * kBlock;
  uint8_t stage[kStageLimit + kDecodeLag + 2 * kBlock + 16];
  size_t read = 0, written = 0;
  size_t o = 0;
  size_t i = 0;
  for (; i + kBlock <= size; i += kBlock) {
    _mm_prefetch(reinterpret_cast<const char*>(in + i + kPrefetchDistance), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(out + o + kPrefetchDistance), _MM_HINT_T0);
    Classified<Isa> c[kRegisters];
    typename Isa::Mask pads = 0, all = Isa::kAllDigits, allowed = Isa::kAllDigits;
    for (size_t k = 0; k < kRegisters; ++k) {
      const typename Isa::Vector x = Isa::Load(in + i + kWidth * k);
      c[k] = isa.Classify(x);
      pads |= c[k].pads;
      all &= c[k].digits;
      if (strict) allowed &= c[k].digits | isa.White(x);
    }
    if (pads != 0) break;
    if (allowed != Isa::kAllDigits) break;
    if (all == Isa::kAllDigits && written == read) {
      // Every byte a digit: 48 bytes from the registers; the scratch of the
      // last store stays within the block just read.
      for (size_t k = 0; k < kRegisters; ++k) isa.Decode(c[k].values, out + o + kDecoded * k);
      o += 48;
      continue;
    }
    uint8_t* end = stage + written;
    for (size_t k = 0; k < kRegisters; ++k) end = Isa::Squeeze(c[k].values, c[k].digits, end);
    written = static_cast<size_t>(end - stage);
    // On wrapped text nearly every block ends here, and a run is ready after
    // nearly every one: kept in line (measured: AVX2 on 64-column text about
    // 10% slower with this branch moved out of the loop).
    if (__builtin_expect(written - read >= kDecodeLag + kBlock, 1)) {
      for (size_t k = 0; k < kRegisters; ++k) {
        isa.Decode(Isa::Load(stage + read + kWidth * k), out + o + kDecoded * k);
      }
      o += 48;
      read += kBlock;
    }
    if (written >= kStageLimit) {
      // Fewer than kDecodeLag + kBlock are waiting.
      for (size_t k = 0; k < kDecodeLag + kBlock; k += kWidth)
        Isa::Store(stage + k, Isa::Load(stage + read + k));
      written -= read;
      read = 0;
    }
  }
  return FinishBulk(in, i, stage + read, written - read, out, o);
}

}  // namespace
}  // namespace oxtarn
