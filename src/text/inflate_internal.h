// What the inflater's files share: the decoding tables' entries and their
// lookup, the machine's modes, and the cursor with its bit helpers, which
// stay inline here so that the symbol loops run as fast as in one file.
#pragma once

#include "text/inflate.h"

namespace oxtarn {
namespace inflate_detail {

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

inline InflateStatus Fail(Inflate& s, InflateError error, uint64_t offset) {
  s.error = error;
  s.errorOffset = offset;
  s.mode = kModeError;
  return InflateStatus::kError;
}

// The tables (inflate_tables.cpp).
enum class Code : uint8_t { kLitlen, kDistance, kCodeLength };
bool BuildTable(uint32_t* table, size_t tableSize, unsigned rootBits, const uint8_t* lengths, unsigned count,
                Code code);
void BuildFixedTables(Inflate& s);

// The gzip and zlib framing (inflate_wrapper.cpp).
void Account(Inflate& s, Cursor& c);
InflateStatus ReadHeader(Inflate& s, Cursor& c);
InflateStatus ReadTrailer(Inflate& s, Cursor& c);
InflateStatus ReadMemberEnd(Inflate& s, Cursor& c);
InflateStatus TrailingBytes(Inflate& s, Cursor& c, uint64_t offset);

}  // namespace inflate_detail
}  // namespace oxtarn
