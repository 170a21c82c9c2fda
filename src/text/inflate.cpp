// Inflating as RFC 1951 (DEFLATE 1.3), RFC 1950 (zlib 3.3) and RFC 1952
// (gzip 4.3) describe the formats.
//
// Bits come out of a 64-bit buffer, lowest first. Huffman codes decode by one
// table lookup on the next 11 (literal/length) or 8 (distance) bits; longer
// codes go through a second-level table. An entry says what the code means
// and how many bits it and its extra bits take, so that a length or a
// distance is decoded whole from one entry.
//
// Two loops decode symbols. The fast one runs while at least kFastInMargin
// bytes of input and kFastOutMargin bytes of room remain: it refills the
// buffer with one unaligned 8-byte load and copies matches a word at a time,
// and needs no bounds checks within an iteration. The careful one decodes one
// symbol at a time near the ends of the input and the room: it takes the
// input a byte at a time and uses a symbol's bits only once all of them are
// there. A literal/length and a distance take 48 bits at most, so a symbol
// cut off by the end of a piece waits whole in the bit buffer for the next.
#include "text/inflate.h"

#include "text/checksum.h"

namespace oxtarn {
namespace {

using inflate_detail::kDistanceEntries;
using inflate_detail::kDistanceRootBits;
using inflate_detail::kLitlenEntries;
using inflate_detail::kLitlenRootBits;

// A table entry, 32 bits:
//   bits 0-7    the bits to drop: the code's length plus its extra bits (in a
//               pointer to a second-level table: the root bits)
//   bits 8-11   the code's length (in a pointer: the second level's bits)
//   bits 12-15  what it is: the flags below; none for a length or distance
//   bits 16-31  the literal byte, the length or distance before its extra
//               bits, the code-length symbol, or the second level's start
// The extra bits' value is (bits & mask(total)) >> code length. Entries of a
// second-level table hold the code's whole length, so the bits are never
// shifted between the two lookups.
constexpr uint32_t kLiteral = 1u << 12;
constexpr uint32_t kExceptional = 1u << 13;  // end of block, a second level, or no code
constexpr uint32_t kEndOfBlock = 1u << 14;
constexpr uint32_t kSecondLevel = 1u << 15;
constexpr uint32_t kNoCode = kExceptional;  // a pattern outside the code, or a reserved symbol

constexpr uint32_t MakeEntry(uint32_t value, unsigned codeLength, unsigned extraBits, uint32_t flags) {
  return (value << 16) | flags | (codeLength << 8) | (codeLength + extraBits);
}
inline unsigned EntryTotal(uint32_t entry) { return entry & 0xFF; }
inline unsigned EntryCodeLength(uint32_t entry) { return (entry >> 8) & 0xF; }
inline uint32_t EntryValue(uint32_t entry) { return entry >> 16; }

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
// The order the code-length code's lengths come in.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kCodeLengthRootBits = 7;  // the code-length code's longest code

enum class Code : uint8_t { kLitlen, kDistance, kCodeLength };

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

// The entry for the next bits, through the second level where needed.
inline uint32_t Lookup(const uint32_t* table, unsigned rootBits, uint64_t bits) {
  uint32_t entry = table[bits & ((uint32_t{1} << rootBits) - 1)];
  if (entry & kSecondLevel) {
    const uint32_t index =
        static_cast<uint32_t>(bits >> rootBits) & ((uint32_t{1} << EntryCodeLength(entry)) - 1);
    entry = table[EntryValue(entry) + index];
  }
  return entry;
}

// The length or distance an entry and its extra bits give.
inline uint32_t EntryAmount(uint32_t entry, uint64_t bits) {
  const uint32_t mask = (uint32_t{1} << EntryTotal(entry)) - 1;
  return EntryValue(entry) + ((static_cast<uint32_t>(bits) & mask) >> EntryCodeLength(entry));
}

void BuildFixedTables(Inflate& s) {
  uint8_t lengths[288];
  for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  BuildTable(s.litlen, kLitlenEntries, kLitlenRootBits, lengths, 288, Code::kLitlen);
  for (unsigned i = 0; i < 32; ++i) lengths[i] = 5;
  BuildTable(s.distance, kDistanceEntries, kDistanceRootBits, lengths, 32, Code::kDistance);
}

enum Framing : uint8_t { kFramingUnknown, kFramingGzip, kFramingZlib, kFramingRaw };

enum Mode : uint8_t {
  kModeHeader,          // gzip or zlib header, byte by byte (`step`)
  kModeBlockHeader,     // BFINAL and BTYPE
  kModeStoredHeader,    // LEN and NLEN, after skipping to a byte boundary
  kModeStored,          // `count` stored bytes to copy
  kModeTableCounts,     // HLIT, HDIST, HCLEN
  kModeCodeLengthCode,  // the code-length code's lengths, 3 bits each
  kModeCodeLengths,     // the literal/length and distance code lengths
  kModeSymbols,         // a compressed block's symbols
  kModeMatch,           // `count` bytes of a match still to copy, at `matchDistance`
  kModeTrailer,         // the check value (and gzip's size), byte by byte
  kModeMemberEnd,       // gzip: another member, or the end
  kModeDone,
  kModeError,
};

enum Step : uint8_t {
  kStepFirst,        // gzip's 1f, or zlib's CMF
  kStepZlibFlags,    // zlib's FLG
  kStepGzipMagic,    // gzip's 8b
  kStepNextMagic,    // 8b after a 1f that follows a member: another member or trailing bytes
  kStepGzipMethod,   // CM
  kStepGzipFlags,    // FLG
  kStepGzipFixed,    // MTIME, XFL, OS: `count` bytes
  kStepExtraLength,  // XLEN's first byte
  kStepExtraLength2,
  kStepExtra,      // the extra field: `count` bytes
  kStepName,       // FNAME, up to its zero
  kStepComment,    // FCOMMENT, up to its zero
  kStepHeaderCrc,  // the header's CRC16's first byte
  kStepHeaderCrc2,
};

constexpr uint8_t kGzipHeaderCrc = 2, kGzipExtra = 4, kGzipName = 8, kGzipComment = 16;
constexpr uint8_t kGzipReserved = 0xE0;

// The fast loop's room: three refills of at most 7 bytes, each loading 8;
// out, two literals and a longest match, with a copy's overrun of 15.
constexpr size_t kFastInMargin = 24;
constexpr size_t kFastOutMargin = 2 + 258 + 16;

// A call's position, in registers while it runs.
struct Cursor {
  const uint8_t* in;
  const uint8_t* inEnd;
  const uint8_t* inStart;
  uint8_t* out;
  uint8_t* outEnd;
  uint8_t* historyStart;  // output from here on is this member's, after the window's
  uint8_t* checkFrom;     // output from here on is not yet in the check value
  uint64_t bits;
  unsigned bitCount;
};

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);  // little-endian: every target of this code is x86
  return v;
}
inline void Store64(uint8_t* p, uint64_t v) { __builtin_memcpy(p, &v, 8); }

// The input byte holding the next unused bit.
inline uint64_t Position(const Inflate& s, const Cursor& c) {
  return (8 * (s.taken + static_cast<uint64_t>(c.in - c.inStart)) - c.bitCount) / 8;
}

// Takes input bytes while the buffer has room for a whole one.
inline void RefillCarefully(Cursor& c) {
  while (c.bitCount < 56 && c.in < c.inEnd) {
    c.bits |= uint64_t{*c.in++} << c.bitCount;
    c.bitCount += 8;
  }
}

inline void DropBits(Cursor& c, unsigned n) {
  c.bits >>= n;
  c.bitCount -= n;
}

// A byte at a byte boundary: from the buffer first, then the input.
inline bool TakeByte(Cursor& c, uint8_t& byte) {
  if (c.bitCount >= 8) {
    byte = static_cast<uint8_t>(c.bits);
    DropBits(c, 8);
    return true;
  }
  if (c.in == c.inEnd) return false;
  byte = *c.in++;
  return true;
}

InflateStatus Fail(Inflate& s, InflateError error, uint64_t offset) {
  s.error = error;
  s.errorOffset = offset;
  s.mode = kModeError;
  return InflateStatus::kError;
}

// Adds the output since the last call to the size and the check value.
void Account(Inflate& s, Cursor& c) {
  const size_t size = static_cast<size_t>(c.out - c.checkFrom);
  s.memberOut += size;
  if (s.framing == kFramingGzip) {
    s.check = Crc32Update(s.check, c.checkFrom, size);
  } else if (s.framing == kFramingZlib) {
    s.check = Adler32Update(s.check, c.checkFrom, size);
  }
  c.checkFrom = c.out;
}

// Keeps the last 32 KiB of the output made since `historyStart`.
void SaveHistory(Inflate& s, const uint8_t* from, const uint8_t* to) {
  size_t size = static_cast<size_t>(to - from);
  if (size >= kInflateHistory) {
    __builtin_memcpy(s.window, to - kInflateHistory, kInflateHistory);
    s.windowEnd = kInflateHistory;
    return;
  }
  if (s.windowEnd + size > sizeof s.window) {
    const size_t keep = kInflateHistory - size;
    __builtin_memmove(s.window, s.window + s.windowEnd - keep, keep);
    s.windowEnd = keep;
  }
  __builtin_memcpy(s.window + s.windowEnd, from, size);
  s.windowEnd += size;
}

// Copies `length` bytes from `distance` back, which may lie in the window;
// the distance is known to be within the history.
inline void CopyMatchCarefully(const Inflate& s, Cursor& c, uint32_t distance, uint32_t length) {
  const size_t made = static_cast<size_t>(c.out - c.historyStart);
  if (distance > made) {
    const size_t back = distance - made;
    const uint8_t* from = s.window + s.windowEnd - back;
    const size_t n = length < back ? length : back;
    for (size_t i = 0; i < n; ++i) c.out[i] = from[i];
    c.out += n;
    length -= static_cast<uint32_t>(n);
  }
  for (; length > 0; --length, ++c.out) *c.out = c.out[-static_cast<ptrdiff_t>(distance)];
}

inline bool WithinHistory(const Inflate& s, const Cursor& c, uint32_t distance) {
  return distance <= static_cast<size_t>(c.out - c.historyStart) + s.windowEnd;
}

// A match within this call's output, in the fast loop: the room holds the
// length plus a word's overrun. Returns the new end of the output.
inline uint8_t* CopyMatchFast(uint8_t* out, uint32_t distance, uint32_t length) {
  uint8_t* const end = out + length;
  const uint8_t* from = out - distance;
  if (distance >= 8) {
    // Each word read lies wholly before the one it is written to.
    Store64(out, Load64(from));
    Store64(out + 8, Load64(from + 8));
    out += 16;
    from += 16;
    while (out < end) {
      Store64(out, Load64(from));
      Store64(out + 8, Load64(from + 8));
      out += 16;
      from += 16;
    }
  } else if (distance == 1) {
    const uint64_t run = uint64_t{from[0]} * 0x0101010101010101ull;
    do {
      Store64(out, run);
      Store64(out + 8, run);
      out += 16;
    } while (out < end);
  } else {
    // A short period: whole periods a word at a time, the pattern repeated
    // to fill a word first.
    uint8_t pattern[16];
    for (unsigned i = 0; i < 16; ++i) pattern[i] = from[i % distance];
    const uint64_t word = Load64(pattern);
    const unsigned step = 8 - 8 % distance;  // whole periods in a word
    do {
      Store64(out, word);
      out += step;
    } while (out < end);
  }
  return end;
}

enum class FastExit { kMargin, kBlockEnd, kBadCode, kTooFar };

// Symbols while the margins hold. Everything it touches is in locals: a
// byte stored through the output pointer could otherwise be any of them,
// and each would be read again after every store. On the way out the bits
// above bitCount are cleared again.
FastExit DecodeFast(Inflate& s, Cursor& c) {
  const uint32_t* const litlen = s.litlen;
  const uint32_t* const distance = s.distance;
  const uint8_t* const inLimit = c.inEnd - kFastInMargin;
  uint8_t* const outLimit = c.outEnd - kFastOutMargin;
  // A distance beyond this call's output reaches into the window.
  uint8_t* const historyStart = c.historyStart;
  const size_t windowEnd = s.windowEnd;
  uint64_t bits = c.bits;
  unsigned bitCount = c.bitCount;
  const uint8_t* in = c.in;
  uint8_t* out = c.out;
  FastExit exit = FastExit::kMargin;
  // Fills the buffer to 56-63 bits. The bits loaded above the count are the
  // next input's own, so loading them again changes nothing.
#define OXTARN_REFILL()             \
  do {                              \
    bits |= Load64(in) << bitCount; \
    in += (63 - bitCount) >> 3;     \
    bitCount |= 56;                 \
  } while (0)
  while (in <= inLimit && out <= outLimit) {
    OXTARN_REFILL();
    uint32_t entry = Lookup(litlen, kLitlenRootBits, bits);
    if (entry & kLiteral) {
      // At least 41 bits left: two more literals, or a length without its
      // distance.
      bits >>= EntryTotal(entry);
      bitCount -= EntryTotal(entry);
      *out++ = static_cast<uint8_t>(EntryValue(entry));
      entry = Lookup(litlen, kLitlenRootBits, bits);
      if (entry & kLiteral) {
        bits >>= EntryTotal(entry);
        bitCount -= EntryTotal(entry);
        *out++ = static_cast<uint8_t>(EntryValue(entry));
        entry = Lookup(litlen, kLitlenRootBits, bits);
        if (entry & kLiteral) {
          bits >>= EntryTotal(entry);
          bitCount -= EntryTotal(entry);
          *out++ = static_cast<uint8_t>(EntryValue(entry));
          continue;
        }
        if (bitCount < 20) OXTARN_REFILL();
      }
    }
    if (entry & kExceptional) {
      if (entry & kEndOfBlock) {
        bits >>= EntryTotal(entry);
        bitCount -= EntryTotal(entry);
        exit = FastExit::kBlockEnd;
      } else {
        exit = FastExit::kBadCode;
      }
      break;
    }
    const uint32_t length = EntryAmount(entry, bits);
    bits >>= EntryTotal(entry);
    bitCount -= EntryTotal(entry);
    if (bitCount < 28) OXTARN_REFILL();
    entry = Lookup(distance, kDistanceRootBits, bits);
    if (entry & kExceptional) {
      exit = FastExit::kBadCode;
      break;
    }
    const uint32_t back = EntryAmount(entry, bits);
    const size_t made = static_cast<size_t>(out - historyStart);
    if (back > made) {
      if (back > made + windowEnd) {
        exit = FastExit::kTooFar;
        break;
      }
      c.out = out;
      CopyMatchCarefully(s, c, back, length);
      out = c.out;
    } else {
      out = CopyMatchFast(out, back, length);
    }
    bits >>= EntryTotal(entry);
    bitCount -= EntryTotal(entry);
  }
#undef OXTARN_REFILL
  c.in = in;
  c.out = out;
  c.bitCount = bitCount;
  c.bits = bits & ((uint64_t{1} << bitCount) - 1);
  return exit;
}

// The end of a block: the next one, or the end of the deflate stream.
void EndBlock(Inflate& s, Cursor& c) {
  if (!s.finalBlock) {
    s.mode = kModeBlockHeader;
    return;
  }
  DropBits(c, c.bitCount & 7);
  if (s.framing == kFramingRaw) {
    s.mode = kModeDone;
    return;
  }
  Account(s, c);
  s.markOffset = Position(s, c);
  s.trailerHave = 0;
  s.mode = kModeTrailer;
}

// A compressed block's symbols, until it ends, the input or the room runs
// short, or it is refused.
InflateStatus DecodeSymbols(Inflate& s, Cursor& c) {
  for (;;) {
    if (c.inEnd - c.in >= static_cast<ptrdiff_t>(kFastInMargin) &&
        c.outEnd - c.out >= static_cast<ptrdiff_t>(kFastOutMargin)) {
      switch (DecodeFast(s, c)) {
        case FastExit::kMargin:
          break;
        case FastExit::kBlockEnd:
          EndBlock(s, c);
          return InflateStatus::kEnd;
        case FastExit::kBadCode:
          return Fail(s, InflateError::kBadCode, Position(s, c));
        case FastExit::kTooFar:
          return Fail(s, InflateError::kDistanceTooFar, Position(s, c));
      }
    }
    // One symbol, used only once all its bits are there. With input left
    // the buffer holds 56 bits or more, which any symbol fits.
    RefillCarefully(c);
    const uint32_t entry = Lookup(s.litlen, kLitlenRootBits, c.bits);
    const bool rooted =
        !(s.litlen[c.bits & ((1u << kLitlenRootBits) - 1)] & kSecondLevel) || c.bitCount >= kLitlenRootBits;
    if (!rooted || EntryTotal(entry) > c.bitCount) return InflateStatus::kNeedInput;
    if (entry & kLiteral) {
      if (c.out == c.outEnd) return InflateStatus::kOutputFull;
      DropBits(c, EntryTotal(entry));
      *c.out++ = static_cast<uint8_t>(EntryValue(entry));
      continue;
    }
    if (entry & kExceptional) {
      if (!(entry & kEndOfBlock)) return Fail(s, InflateError::kBadCode, Position(s, c));
      DropBits(c, EntryTotal(entry));
      EndBlock(s, c);
      return InflateStatus::kEnd;
    }
    const uint32_t length = EntryAmount(entry, c.bits);
    const uint64_t rest = c.bits >> EntryTotal(entry);
    const unsigned restCount = c.bitCount - EntryTotal(entry);
    const uint32_t distanceEntry = Lookup(s.distance, kDistanceRootBits, rest);
    const bool distanceRooted = !(s.distance[rest & ((1u << kDistanceRootBits) - 1)] & kSecondLevel) ||
                                restCount >= kDistanceRootBits;
    if (!distanceRooted || EntryTotal(distanceEntry) > restCount) return InflateStatus::kNeedInput;
    if (distanceEntry & kExceptional) return Fail(s, InflateError::kBadCode, Position(s, c));
    const uint32_t back = EntryAmount(distanceEntry, rest);
    if (!WithinHistory(s, c, back)) return Fail(s, InflateError::kDistanceTooFar, Position(s, c));
    DropBits(c, EntryTotal(entry) + EntryTotal(distanceEntry));
    const size_t room = static_cast<size_t>(c.outEnd - c.out);
    if (room < length) {
      CopyMatchCarefully(s, c, back, static_cast<uint32_t>(room));
      s.count = length - static_cast<uint32_t>(room);
      s.matchDistance = back;
      s.mode = kModeMatch;
      return InflateStatus::kOutputFull;
    }
    CopyMatchCarefully(s, c, back, length);
  }
}

// Bytes that follow the end of the stream, from `offset` on.
InflateStatus TrailingBytes(Inflate& s, Cursor& c, uint64_t offset) {
  if (s.strict) return Fail(s, InflateError::kTrailingBytes, offset);
  c.in = c.inEnd;
  c.bits = 0;
  c.bitCount = 0;
  s.mode = kModeDone;
  return InflateStatus::kEnd;
}

// A new gzip member after its 1f 8b.
void StartGzipMember(Inflate& s, Cursor& c) {
  static constexpr uint8_t kMagic[2] = {0x1F, 0x8B};
  s.framing = kFramingGzip;
  s.headerCrc = Crc32Update(0, kMagic, 2);
  s.step = kStepGzipMethod;
  s.memberOut = 0;
  s.check = kCrc32Initial;
  s.windowEnd = 0;
  c.historyStart = c.out;
  c.checkFrom = c.out;
}

// The gzip or zlib header, a byte at a time, then kModeBlockHeader.
InflateStatus ReadHeader(Inflate& s, Cursor& c) {
  for (;;) {
    // The optional fields the flags leave out.
    if (s.step == kStepExtraLength && !(s.gzipFlags & kGzipExtra)) s.step = kStepName;
    if (s.step == kStepExtra && s.count == 0) s.step = kStepName;
    if (s.step == kStepName && !(s.gzipFlags & kGzipName)) s.step = kStepComment;
    if (s.step == kStepComment && !(s.gzipFlags & kGzipComment)) s.step = kStepHeaderCrc;
    if (s.step == kStepHeaderCrc && !(s.gzipFlags & kGzipHeaderCrc)) {
      s.mode = kModeBlockHeader;
      return InflateStatus::kEnd;
    }
    const uint64_t at = Position(s, c);
    uint8_t byte;
    if (!TakeByte(c, byte)) return InflateStatus::kNeedInput;
    if (s.framing == kFramingGzip && s.step < kStepHeaderCrc)
      s.headerCrc = Crc32Update(s.headerCrc, &byte, 1);
    switch (s.step) {
      case kStepFirst:
        s.headerByte = byte;
        s.step = byte == 0x1F ? kStepGzipMagic : kStepZlibFlags;
        break;
      case kStepZlibFlags:
        if ((s.headerByte & 0x0F) != 8 || (unsigned{s.headerByte} << 8 | byte) % 31 != 0) {
          return Fail(s, InflateError::kNotCompressed, 0);
        }
        if ((s.headerByte >> 4) > 7) return Fail(s, InflateError::kBadHeader, 0);
        if (byte & 0x20) return Fail(s, InflateError::kDictionary, at);
        s.framing = kFramingZlib;
        s.check = kAdler32Initial;
        s.mode = kModeBlockHeader;
        return InflateStatus::kEnd;
      case kStepGzipMagic:
        if (byte != 0x8B) return Fail(s, InflateError::kNotCompressed, 0);
        StartGzipMember(s, c);
        break;
      case kStepNextMagic:
        if (byte != 0x8B) return TrailingBytes(s, c, s.markOffset);
        StartGzipMember(s, c);
        break;
      case kStepGzipMethod:
        if (byte != 8) return Fail(s, InflateError::kBadHeader, at);
        s.step = kStepGzipFlags;
        break;
      case kStepGzipFlags:
        if (byte & kGzipReserved) return Fail(s, InflateError::kBadHeader, at);
        s.gzipFlags = byte;
        s.count = 6;
        s.step = kStepGzipFixed;
        break;
      case kStepGzipFixed:
        if (--s.count == 0) s.step = kStepExtraLength;
        break;
      case kStepExtraLength:
        s.count = byte;
        s.step = kStepExtraLength2;
        break;
      case kStepExtraLength2:
        s.count |= uint32_t{byte} << 8;
        s.step = kStepExtra;
        break;
      case kStepExtra:
        --s.count;
        break;
      case kStepName:
        if (byte == 0) s.step = kStepComment;
        break;
      case kStepComment:
        if (byte == 0) s.step = kStepHeaderCrc;
        break;
      case kStepHeaderCrc:
        s.headerByte = byte;
        s.step = kStepHeaderCrc2;
        break;
      case kStepHeaderCrc2:
        if ((unsigned{byte} << 8 | s.headerByte) != (s.headerCrc & 0xFFFF)) {
          return Fail(s, InflateError::kHeaderChecksum, at - 1);
        }
        s.mode = kModeBlockHeader;
        return InflateStatus::kEnd;
    }
  }
}

InflateStatus ReadBlockHeader(Inflate& s, Cursor& c) {
  RefillCarefully(c);
  if (c.bitCount < 3) return InflateStatus::kNeedInput;
  const unsigned type = (c.bits >> 1) & 3;
  if (type == 3) return Fail(s, InflateError::kBadBlockType, Position(s, c));
  s.finalBlock = c.bits & 1;
  DropBits(c, 3);
  if (type == 0) {
    s.mode = kModeStoredHeader;
  } else if (type == 1) {
    BuildFixedTables(s);
    s.mode = kModeSymbols;
  } else {
    s.mode = kModeTableCounts;
  }
  return InflateStatus::kEnd;
}

InflateStatus ReadStoredHeader(Inflate& s, Cursor& c) {
  DropBits(c, c.bitCount & 7);  // to the byte boundary; later refills keep it
  RefillCarefully(c);
  if (c.bitCount < 32) return InflateStatus::kNeedInput;
  const uint32_t length = c.bits & 0xFFFF;
  if ((length ^ ((c.bits >> 16) & 0xFFFF)) != 0xFFFF) {
    return Fail(s, InflateError::kBadStoredLength, Position(s, c));
  }
  DropBits(c, 32);
  s.count = length;
  s.mode = kModeStored;
  return InflateStatus::kEnd;
}

InflateStatus CopyStored(Inflate& s, Cursor& c) {
  while (s.count > 0) {
    if (c.out == c.outEnd) return InflateStatus::kOutputFull;
    if (c.bitCount >= 8) {
      *c.out++ = static_cast<uint8_t>(c.bits);
      DropBits(c, 8);
      --s.count;
      continue;
    }
    if (c.in == c.inEnd) return InflateStatus::kNeedInput;
    size_t n = s.count;
    if (n > static_cast<size_t>(c.inEnd - c.in)) n = static_cast<size_t>(c.inEnd - c.in);
    if (n > static_cast<size_t>(c.outEnd - c.out)) n = static_cast<size_t>(c.outEnd - c.out);
    __builtin_memcpy(c.out, c.in, n);
    c.out += n;
    c.in += n;
    s.count -= static_cast<uint32_t>(n);
  }
  EndBlock(s, c);
  return InflateStatus::kEnd;
}

InflateStatus ReadTableCounts(Inflate& s, Cursor& c) {
  RefillCarefully(c);
  if (c.bitCount < 14) return InflateStatus::kNeedInput;
  s.litlenCount = static_cast<uint16_t>(257 + (c.bits & 31));
  s.distanceCount = static_cast<uint16_t>(1 + ((c.bits >> 5) & 31));
  s.codeLengthCount = static_cast<uint16_t>(4 + ((c.bits >> 10) & 15));
  // 286 and 30 codes at most: the two reserved symbols of each have no
  // meaning, and zlib refuses them as well.
  if (s.litlenCount > 286 || s.distanceCount > 30)
    return Fail(s, InflateError::kBadCodeLengths, Position(s, c));
  DropBits(c, 14);
  for (uint8_t& length : s.codeLengthLengths) length = 0;
  s.lengthsHave = 0;
  s.mode = kModeCodeLengthCode;
  return InflateStatus::kEnd;
}

InflateStatus ReadCodeLengthCode(Inflate& s, Cursor& c) {
  for (; s.lengthsHave < s.codeLengthCount; ++s.lengthsHave) {
    RefillCarefully(c);
    if (c.bitCount < 3) return InflateStatus::kNeedInput;
    s.codeLengthLengths[kCodeLengthOrder[s.lengthsHave]] = c.bits & 7;
    DropBits(c, 3);
  }
  if (!BuildTable(s.litlen, size_t{1} << kCodeLengthRootBits, kCodeLengthRootBits, s.codeLengthLengths, 19,
                  Code::kCodeLength)) {
    return Fail(s, InflateError::kBadCodeLengths, Position(s, c));
  }
  s.lengthsHave = 0;
  s.mode = kModeCodeLengths;
  return InflateStatus::kEnd;
}

InflateStatus ReadCodeLengths(Inflate& s, Cursor& c) {
  const unsigned total = s.litlenCount + s.distanceCount;
  while (s.lengthsHave < total) {
    RefillCarefully(c);
    const uint32_t entry = s.litlen[c.bits & ((1u << kCodeLengthRootBits) - 1)];
    const unsigned codeLength = EntryCodeLength(entry);
    if (codeLength > c.bitCount) return InflateStatus::kNeedInput;
    const uint32_t symbol = EntryValue(entry);
    if (symbol < 16) {
      s.lengths[s.lengthsHave++] = static_cast<uint8_t>(symbol);
      DropBits(c, codeLength);
      continue;
    }
    // 16: the last length 3-6 times; 17: zero 3-10 times; 18: zero 11-138.
    const unsigned extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    if (codeLength + extraBits > c.bitCount) return InflateStatus::kNeedInput;
    const unsigned repeat =
        (symbol == 18 ? 11 : 3) + (static_cast<unsigned>(c.bits >> codeLength) & ((1u << extraBits) - 1));
    if (symbol == 16 && s.lengthsHave == 0) return Fail(s, InflateError::kBadCodeLengths, Position(s, c));
    if (s.lengthsHave + repeat > total) return Fail(s, InflateError::kBadCodeLengths, Position(s, c));
    const uint8_t length = symbol == 16 ? s.lengths[s.lengthsHave - 1] : 0;
    for (unsigned i = 0; i < repeat; ++i) s.lengths[s.lengthsHave++] = length;
    DropBits(c, codeLength + extraBits);
  }
  if (s.lengths[256] == 0 ||
      !BuildTable(s.litlen, kLitlenEntries, kLitlenRootBits, s.lengths, s.litlenCount, Code::kLitlen) ||
      !BuildTable(s.distance, kDistanceEntries, kDistanceRootBits, s.lengths + s.litlenCount, s.distanceCount,
                  Code::kDistance)) {
    return Fail(s, InflateError::kBadCodeLengths, Position(s, c));
  }
  s.mode = kModeSymbols;
  return InflateStatus::kEnd;
}

InflateStatus FinishMatch(Inflate& s, Cursor& c) {
  const size_t room = static_cast<size_t>(c.outEnd - c.out);
  if (room == 0) return InflateStatus::kOutputFull;
  const uint32_t n = room < s.count ? static_cast<uint32_t>(room) : s.count;
  CopyMatchCarefully(s, c, s.matchDistance, n);
  s.count -= n;
  if (s.count > 0) return InflateStatus::kOutputFull;
  s.mode = kModeSymbols;
  return InflateStatus::kEnd;
}

inline uint32_t LoadLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

InflateStatus ReadTrailer(Inflate& s, Cursor& c) {
  const unsigned size = s.framing == kFramingGzip ? 8 : 4;
  while (s.trailerHave < size) {
    if (!TakeByte(c, s.trailer[s.trailerHave])) return InflateStatus::kNeedInput;
    ++s.trailerHave;
  }
  if (s.framing == kFramingZlib) {
    const uint32_t adler = uint32_t{s.trailer[0]} << 24 | uint32_t{s.trailer[1]} << 16 |
                           uint32_t{s.trailer[2]} << 8 | s.trailer[3];
    if (adler != s.check) return Fail(s, InflateError::kBadChecksum, s.markOffset);
    s.mode = kModeDone;
    return InflateStatus::kEnd;
  }
  if (LoadLittle32(s.trailer) != s.check) return Fail(s, InflateError::kBadChecksum, s.markOffset);
  if (LoadLittle32(s.trailer + 4) != static_cast<uint32_t>(s.memberOut)) {
    return Fail(s, InflateError::kBadSize, s.markOffset + 4);
  }
  s.mode = kModeMemberEnd;
  return InflateStatus::kEnd;
}

// After a gzip member: 1f 8b starts another, anything else trails.
InflateStatus ReadMemberEnd(Inflate& s, Cursor& c) {
  const uint64_t at = Position(s, c);
  uint8_t byte;
  if (!TakeByte(c, byte)) return InflateStatus::kNeedInput;
  if (byte != 0x1F) return TrailingBytes(s, c, at);
  s.markOffset = at;
  s.step = kStepNextMagic;
  s.mode = kModeHeader;
  return InflateStatus::kEnd;
}

// Runs the machine until it waits for input or room, ends or fails. Each
// reader returns kEnd to go on with the mode it has set.
InflateStatus Run(Inflate& s, Cursor& c) {
  for (;;) {
    InflateStatus status = InflateStatus::kEnd;
    switch (s.mode) {
      case kModeHeader:
        status = ReadHeader(s, c);
        break;
      case kModeBlockHeader:
        status = ReadBlockHeader(s, c);
        break;
      case kModeStoredHeader:
        status = ReadStoredHeader(s, c);
        break;
      case kModeStored:
        status = CopyStored(s, c);
        break;
      case kModeTableCounts:
        status = ReadTableCounts(s, c);
        break;
      case kModeCodeLengthCode:
        status = ReadCodeLengthCode(s, c);
        break;
      case kModeCodeLengths:
        status = ReadCodeLengths(s, c);
        break;
      case kModeSymbols:
        status = DecodeSymbols(s, c);
        break;
      case kModeMatch:
        status = FinishMatch(s, c);
        break;
      case kModeTrailer:
        status = ReadTrailer(s, c);
        break;
      case kModeMemberEnd:
        status = ReadMemberEnd(s, c);
        break;
      case kModeDone:
        if (c.bitCount >= 8 || c.in < c.inEnd) {
          status = TrailingBytes(s, c, Position(s, c));
          if (status == InflateStatus::kEnd) return status;
          break;
        }
        return InflateStatus::kEnd;
      default:
        return InflateStatus::kError;
    }
    if (status != InflateStatus::kEnd) return status;
  }
}

}  // namespace

void InflateStart(Inflate& s, InflateFormat format, bool strict) {
  s.windowEnd = 0;
  s.bits = 0;
  s.bitCount = 0;
  s.taken = 0;
  s.memberOut = 0;
  s.check = 0;
  s.errorOffset = 0;
  s.markOffset = 0;
  s.error = InflateError::kNone;
  s.format = format;
  s.strict = strict;
  s.finalBlock = false;
  s.count = 0;
  s.gzipFlags = 0;
  s.step = kStepFirst;
  if (format == InflateFormat::kRaw) {
    s.framing = kFramingRaw;
    s.mode = kModeBlockHeader;
  } else {
    s.framing = kFramingUnknown;
    s.mode = kModeHeader;
  }
}

InflateStatus InflateRun(Inflate& s, InflateIo& io) {
  if (s.mode == kModeError) return InflateStatus::kError;
  Cursor c;
  c.in = c.inStart = io.in;
  c.inEnd = io.in + io.inSize;
  c.out = c.historyStart = c.checkFrom = io.out;
  c.outEnd = io.out + io.outSize;
  c.bits = s.bits;
  c.bitCount = s.bitCount;
  const InflateStatus status = Run(s, c);
  Account(s, c);
  SaveHistory(s, c.historyStart, c.out);
  s.taken += static_cast<uint64_t>(c.in - c.inStart);
  s.bits = c.bits;
  s.bitCount = c.bitCount;
  io.in = c.in;
  io.inSize = static_cast<size_t>(c.inEnd - c.in);
  io.out = c.out;
  io.outSize = static_cast<size_t>(c.outEnd - c.out);
  return status;
}

InflateStatus InflateFeed(Inflate& s, const uint8_t* in, size_t size, uint8_t* room, size_t roomSize,
                          InflateSink sink, void* context) {
  InflateIo io{in, size, room, roomSize};
  for (;;) {
    const InflateStatus status = InflateRun(s, io);
    if (status == InflateStatus::kError) return status;
    const size_t made = roomSize - io.outSize;
    if (made > 0) {
      if (!sink(context, room, made)) return InflateStatus::kStopped;
      io.out = room;
      io.outSize = roomSize;
    }
    if (status != InflateStatus::kOutputFull) return status;
  }
}

InflateStatus InflateFinish(Inflate& s) {
  switch (s.mode) {
    case kModeError:
      return InflateStatus::kError;
    case kModeDone:
      return InflateStatus::kEnd;
    case kModeMemberEnd:
      s.mode = kModeDone;
      return InflateStatus::kEnd;
    case kModeHeader:
      // A lone 1f after a member: a byte trailing, not a member begun.
      if (s.step == kStepNextMagic) {
        if (s.strict) return Fail(s, InflateError::kTrailingBytes, s.markOffset);
        s.mode = kModeDone;
        return InflateStatus::kEnd;
      }
      break;
    default:
      break;
  }
  return Fail(s, InflateError::kTruncated, s.taken);
}

const char* InflateErrorText(InflateError error) {
  switch (error) {
    case InflateError::kNone:
      return "no error";
    case InflateError::kTruncated:
      return "truncated stream";
    case InflateError::kNotCompressed:
      return "not gzip or zlib";
    case InflateError::kBadHeader:
      return "bad header";
    case InflateError::kHeaderChecksum:
      return "wrong header check value";
    case InflateError::kDictionary:
      return "preset dictionary";
    case InflateError::kBadBlockType:
      return "bad block type";
    case InflateError::kBadStoredLength:
      return "bad stored block length";
    case InflateError::kBadCodeLengths:
      return "bad code lengths";
    case InflateError::kBadCode:
      return "bad code";
    case InflateError::kDistanceTooFar:
      return "distance too far back";
    case InflateError::kBadChecksum:
      return "wrong check value";
    case InflateError::kBadSize:
      return "wrong size";
    case InflateError::kTrailingBytes:
      return "bytes after the end";
  }
  return "error";
}

}  // namespace oxtarn
