// Pieces the kernels share. Everything here has internal linkage: each
// kernel's file is built for its own instruction set, and a shared inline
// function could otherwise be merged into the copy of a wider one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/base64_table.h"
#include "text/kernels/kernels.h"

namespace oxtarn {
namespace {

// The input is taken in blocks of 64 bytes, whatever the register width.
constexpr size_t kBlock = 64;

// How far ahead of the block being decoded the input is fetched into the
// cache: the hardware prefetchers alone leave a kernel waiting on memory
// (measured: 2-3 times slower at 64 MiB without it).
constexpr size_t kPrefetchDistance = 4096;

// Classifying a byte by its two nibbles: it is a digit exactly when
// kDigitLow[low] & kDigitHigh[high] is 0. Each bit stands for a class of high
// nibbles (the digits and "+-/" in 0x2_, the digits 0-9 in 0x3_, letters in
// 0x4_/0x6_, 0x5_ with "_", 0x7_), and a low nibble sets the bits of the
// classes in which it is not a digit.
struct NibbleTables {
  uint8_t digitLow[16];
  uint8_t digitHigh[16];
  uint8_t offsetHigh[16];   // added to a digit of most classes to give its value
  uint8_t offsetPunct[16];  // added instead, by low nibble, for "+", "-", "/"
  constexpr NibbleTables() : digitLow(), digitHigh(), offsetHigh(), offsetPunct() {
    for (int low = 0; low < 16; ++low) {
      int bits = 0x20;
      if (low != 0xB && low != 0xD && low != 0xF) bits |= 0x01;
      if (low > 9) bits |= 0x02;
      if (low == 0) bits |= 0x04;
      if (low >= 0xB && low <= 0xE) bits |= 0x08;
      if (low > 0xA) bits |= 0x10;
      digitLow[low] = static_cast<uint8_t>(bits);
    }
    const uint8_t high[16] = {0x20, 0x20, 0x01, 0x02, 0x04, 0x08, 0x04, 0x10,
                              0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    for (int h = 0; h < 16; ++h) digitHigh[h] = high[h];
    offsetHigh[3] = 4;                                          // "0" is 52
    offsetHigh[4] = offsetHigh[5] = static_cast<uint8_t>(-65);  // "A" is 0
    offsetHigh[6] = offsetHigh[7] = static_cast<uint8_t>(-71);  // "a" is 26
    offsetPunct[0xB] = 62 - '+';
    offsetPunct[0xD] = 62 - '-';
    offsetPunct[0xF] = 63 - '/';
  }
};

constexpr NibbleTables kNibbles;
// "_" is in the class of "A": its value is "_" + offsetHigh[5] + this.
constexpr uint8_t kUnderscoreFix = static_cast<uint8_t>((63 - '_') + 65);

// For an 8-bit mask of the digits among 8 bytes: the shuffle that moves them
// to the front, in order (unused lanes 0x80, which read as zero), and their
// count.
struct CompactTables {
  uint64_t shuffle[256];
  uint8_t count[256];
  constexpr CompactTables() : shuffle(), count() {
    for (int mask = 0; mask < 256; ++mask) {
      uint64_t s = 0;
      int n = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (mask & (1 << bit)) s |= static_cast<uint64_t>(bit) << (8 * n++);
      }
      for (int k = n; k < 8; ++k) s |= uint64_t(0x80) << (8 * k);
      shuffle[mask] = s;
      count[mask] = static_cast<uint8_t>(n);
    }
  }
};

constexpr CompactTables kCompact;

// Ends a kernel's run. `scanned` input bytes were taken into account; the
// last `count` digits among them were not decoded yet and are held as values
// at `pending`. Decodes their whole groups and gives the digits of an
// incomplete last group back to the input, by finding where they start.
//
// The input from there to `scanned` is still intact when decoding in place:
// the digits given back start at or after digit index D (the digits decoded
// in all), and whole-register stores have not run past 3/4 D plus a few
// bytes of scratch, which is below D once one register was written.
inline Base64Bulk FinishBulk(const uint8_t* in, size_t scanned, const uint8_t* pending, size_t count,
                             uint8_t* out, size_t produced) {
  size_t consumed = scanned;
  for (size_t giveBack = count & 3; giveBack > 0;) {
    if (kBase64Table.value[in[--consumed]] < 64) --giveBack;
  }
  for (size_t k = 0; k + 4 <= count; k += 4) {
    const uint32_t n = (uint32_t(pending[k]) << 18) | (uint32_t(pending[k + 1]) << 12) |
                       (uint32_t(pending[k + 2]) << 6) | pending[k + 3];
    out[produced] = static_cast<uint8_t>(n >> 16);
    out[produced + 1] = static_cast<uint8_t>(n >> 8);
    out[produced + 2] = static_cast<uint8_t>(n);
    produced += 3;
  }
  return Base64Bulk{consumed, produced};
}

}  // namespace
}  // namespace oxtarn
