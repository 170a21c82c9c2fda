// The inflater's Huffman decoding tables: each symbol's entry, the building
// of a canonical code's table with its second levels, and the fixed code's
// tables.
#include "text/inflate_internal.h"

namespace oxtarn {
namespace inflate_detail {
namespace {

// Lengths 3-258 (symbols 257-285) and distances 1-32768 (symbols 0-29):
// the first value of each symbol and its count of extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

uint32_t SymbolEntry(Code code, unsigned symbol, unsigned length) {
  switch (code) {
    case Code::kLitlen:
      if (symbol < 256) return MakeEntry(symbol, length, 0, kLiteral);
      if (symbol == 256) return MakeEntry(0, length, 0, kExceptional | kEndOfBlock);
      if (symbol < 286) return MakeEntry(kLengthBase[symbol - 257], length, kLengthExtra[symbol - 257], 0);
      return MakeEntry(0, length, 0, kNoCode);
    case Code::kDistance:
      if (symbol < 30) return MakeEntry(kDistanceBase[symbol], length, kDistanceExtra[symbol], 0);
      return MakeEntry(0, length, 0, kNoCode);
    case Code::kCodeLength:
      break;
  }
  return MakeEntry(symbol, length, 0, 0);
}

}  // namespace

// Builds the decoding table of the canonical code (RFC 1951 3.2.2) with
// `count` code lengths. False for an over-full code, or an incomplete one
// other than a lone code of one bit or none at all (literal/length and
// distance codes only), as zlib allows them; bit patterns outside such a
// code decode to kNoCode.
bool BuildTable(uint32_t* table, size_t tableSize, unsigned rootBits, const uint8_t* lengths, unsigned count,
                Code code) {
  unsigned counts[16] = {};
  for (unsigned s = 0; s < count; ++s) ++counts[lengths[s]];
  counts[0] = 0;
  unsigned longest = 0;
  int left = 1;  // code space left, in units of the current length
  for (unsigned length = 1; length <= 15; ++length) {
    left = 2 * left - static_cast<int>(counts[length]);
    if (left < 0) return false;
    if (counts[length] != 0) longest = length;
  }
  const size_t rootSize = size_t{1} << rootBits;
  if (left > 0) {
    if (code == Code::kCodeLength || longest > 1) return false;
    for (size_t i = 0; i < rootSize; ++i) table[i] = MakeEntry(0, 1, 0, kNoCode);
  }
  // The symbols by length, then by value: the order their codes count up in.
  uint16_t offsets[16];
  offsets[1] = 0;
  for (unsigned length = 1; length < 15; ++length)
    offsets[length + 1] = uint16_t(offsets[length] + counts[length]);
  uint16_t sorted[288];
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] != 0) sorted[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
  }

  const unsigned secondBits = longest > rootBits ? longest - rootBits : 0;
  size_t nextSecond = rootSize;
  size_t secondStart = 0;
  uint32_t openPrefix = ~0u;
  uint32_t codeValue = 0;  // the canonical code, first bit highest
  unsigned k = 0;
  for (unsigned length = 1; length <= longest; ++length, codeValue <<= 1) {
    for (unsigned n = 0; n < counts[length]; ++n, ++codeValue, ++k) {
      const unsigned symbol = sorted[k];
      uint32_t reversed = 0;  // the code as it arrives, first bit lowest
      for (unsigned b = 0; b < length; ++b) reversed |= ((codeValue >> b) & 1) << (length - 1 - b);
      const uint32_t entry = SymbolEntry(code, symbol, length);
      if (length <= rootBits) {
        for (size_t i = reversed; i < rootSize; i += size_t{1} << length) table[i] = entry;
        continue;
      }
      // Longer codes sharing their first root bits are neighbours in this
      // order: one second-level table each run.
      const uint32_t prefix = reversed & static_cast<uint32_t>(rootSize - 1);
      if (prefix != openPrefix) {
        openPrefix = prefix;
        secondStart = nextSecond;
        nextSecond += size_t{1} << secondBits;
        if (nextSecond > tableSize) return false;
        table[prefix] = MakeEntry(static_cast<uint32_t>(secondStart), secondBits, rootBits - secondBits,
                                  kExceptional | kSecondLevel);
      }
      for (size_t i = reversed >> rootBits; i < (size_t{1} << secondBits);
           i += size_t{1} << (length - rootBits)) {
        table[secondStart + i] = entry;
      }
    }
  }
  return true;
}

void BuildFixedTables(Inflate& s) {
  uint8_t lengths[288];
  for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  BuildTable(s.litlen, kLitlenEntries, kLitlenRootBits, lengths, 288, Code::kLitlen);
  for (unsigned i = 0; i < 32; ++i) lengths[i] = 5;
  BuildTable(s.distance, kDistanceEntries, kDistanceRootBits, lengths, 32, Code::kDistance);
}

}  // namespace inflate_detail
}  // namespace oxtarn
