// Pieces the kernels share: constant tables (one copy in the program) and
// the end of a kernel's run. No inline code here: each kernel's file is built
// for its own instruction set, and an inline function shared between them
// could be merged into the copy built for a wider one.
//
// The kernels follow W. Muła and D. Lemire, "Faster Base64 Encoding and
// Decoding Using AVX2 Instructions" (ACM TWEB, 2018) for SSSE3 and AVX2:
// bytes classified and translated by lookups on their two nibbles, digits
// packed by multiply-adds and a shuffle; and their "Base64 encoding and
// decoding at almost the speed of a memory copy" (2019) for AVX-512:
// translation by one two-table byte permute, the bytes packed by a byte
// permute. The papers reject any byte that is not a digit; squeezing the
// skipped bytes out (through a stage in memory, or by vpcompressb) is ours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/base64_table.h"
#include "text/kernels/kernels.h"

namespace oxtarn {

// The input is taken in blocks of 64 bytes, whatever the register width.
inline constexpr size_t kBlock = 64;

// How far ahead of the block being decoded the input is fetched into the
// cache: the hardware prefetchers alone leave a kernel waiting on memory
// (measured: 2-3 times slower at 64 MiB without it). The output is fetched
// as far ahead of the bytes being written: a store that misses the cache
// holds up every store after it, and a kernel that squeezes line breaks out
// through memory makes several small stores a block, which fill the store
// buffer while one to the output waits (measured at 64 MiB on 76-column
// text with CR LF: 5.0 GB/s without it, 6.9 with it, AVX2).
inline constexpr size_t kPrefetchDistance = 4096;

// Classifying a byte by its two nibbles: it is a digit exactly when
// digitLow[low] & digitHigh[high] is 0. Each bit stands for a class of high
// nibbles (the digits and "+-/" in 0x2_, the digits 0-9 in 0x3_, letters in
// 0x4_/0x6_, 0x5_ with "_", 0x7_), and a low nibble sets the bits of the
// classes in which it is not a digit. The top bit is set for "=" alone, so
// the top bits of the classes mark the pads.
//
// A digit's value is the byte plus offsetHigh[high], plus offsetLow[low] in
// the two classes where the low nibble matters ("+-/" in 0x2_, "_" beside
// the letters in 0x5_); selectLow[high] is 0 there and 0x80 elsewhere, which
// as a shuffle index reads as zero.
//
// Strict text may also hold white space: a byte is space, tab, LF or CR
// exactly when it equals white[low] (a shuffle by the byte itself, which
// reads zero for bytes of 0x80 and above; no other byte with the low nibble
// of an entry equals it), after simdutf's Base64 decoder, which tells white
// space from other bytes in the same register pass.
struct NibbleTables {
  uint8_t digitLow[16];
  uint8_t digitHigh[16];
  uint8_t offsetHigh[16];
  uint8_t selectLow[16];
  uint8_t offsetLow[16];
  uint8_t white[16];
  constexpr NibbleTables() : digitLow(), digitHigh(), offsetHigh(), selectLow(), offsetLow(), white() {
    for (int low = 0; low < 16; ++low) {
      int bits = 0x20;
      if (low != 0xB && low != 0xD && low != 0xF) bits |= 0x01;
      if (low > 9) bits |= 0x02;
      if (low == 0) bits |= 0x04;
      if (low >= 0xB && low <= 0xE) bits |= 0x08;
      if (low > 0xA) bits |= 0x10;
      if (low == 0xD) bits |= 0x80;
      digitLow[low] = static_cast<uint8_t>(bits);
    }
    const uint8_t high[16] = {0x20, 0x20, 0x01, 0x82, 0x04, 0x08, 0x04, 0x10,
                              0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    for (int h = 0; h < 16; ++h) {
      digitHigh[h] = high[h];
      selectLow[h] = (h == 2 || h == 5) ? 0 : 0x80;
    }
    offsetHigh[2] = 48;                                         // "/" is 63 with offsetLow[0xF]
    offsetHigh[3] = 4;                                          // "0" is 52
    offsetHigh[4] = static_cast<uint8_t>(-65);                  // "A" is 0
    offsetHigh[6] = offsetHigh[7] = static_cast<uint8_t>(-71);  // "a" is 26
    for (int low = 0; low <= 0xA; ++low) offsetLow[low] = static_cast<uint8_t>(-65);  // "P" is 15
    offsetLow[0xB] = static_cast<uint8_t>(62 - '+' - 48);
    offsetLow[0xD] = static_cast<uint8_t>(62 - '-' - 48);
    offsetLow[0xF] = static_cast<uint8_t>(63 - '_');  // and "/" with offsetHigh[2]
    static_assert('/' + 48 + (63 - '_') == 63, "'/' and '_' share offsetLow[0xF]");
    white[0x0] = ' ';  // the other entries are 0, which has the low nibble 0
    white[0x9] = '\t';
    white[0xA] = '\n';
    white[0xD] = '\r';
  }
};

inline constexpr NibbleTables kNibbles;

// Decoding a register of digit values: multiplying adjacent unsigned bytes
// by kMergePairs (pmaddubsw) joins each two values into 12 bits, the first
// times 64 plus the second; multiplying adjacent 16-bit lanes by kMergeQuads
// (pmaddwd) joins each two of those into the 24 bits of a group, held in the
// low three bytes of a 32-bit lane, last byte lowest.
inline constexpr int kMergePairs = 0x01400140;
inline constexpr int kMergeQuads = 0x00011000;

// For an 8-bit mask of the digits among 8 bytes: the shuffle that moves them
// to the front, in order (unused lanes 0x80 or above, which read as zero);
// [0] for the lower 8 bytes of a register, [1] for the upper 8. Filled by
// PrepareCompactShuffles before the first SSSE3 or AVX2 kernel runs, so that
// its 4 KiB sit in zeroed memory rather than in the plug-in's file.
extern uint64_t g_compactShuffle[2][256];

// Ends a kernel's run. `scanned` input bytes were taken into account; the
// last `count` digits among them were not decoded yet and are held as values
// at `pending`. Decodes their whole groups and gives the digits of an
// incomplete last group back to the input, by finding where they start.
//
// The input from there to `scanned` is still intact when decoding in place:
// the digits given back start at or after digit index D (the digits decoded
// in all), and whole-register stores have not run past 3/4 D plus a few
// bytes of scratch, which is below D once one register was written.
Base64Bulk FinishBulk(const uint8_t* in, size_t scanned, const uint8_t* pending, size_t count, uint8_t* out,
                      size_t produced);

}  // namespace oxtarn
