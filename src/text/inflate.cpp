// Inflating deflate blocks as RFC 1951 (DEFLATE 1.3) describes them: stored
// blocks, a dynamic block's header read in pieces, the symbols of compressed
// blocks, the machine that runs every reader in turn, and the output's
// history kept between calls.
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
#include "text/inflate_internal.h"

namespace oxtarn {
namespace inflate_detail {
namespace {

// The fast loop's room: three refills of at most 7 bytes, each loading 8;
// out, two literals and a longest match, with a copy's overrun of 15.
constexpr size_t kFastInMargin = 24;
constexpr size_t kFastOutMargin = 2 + 258 + 16;

// The order the code-length code's lengths come in.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kCodeLengthRootBits = 7;  // the code-length code's longest code

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);  // little-endian: every target of this code is x86
  return v;
}
inline void Store64(uint8_t* p, uint64_t v) { __builtin_memcpy(p, &v, 8); }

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
}  // namespace inflate_detail

using namespace inflate_detail;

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
      room = sink(context, room, made);
      if (room == nullptr) return InflateStatus::kStopped;
      io.out = room;
      io.outSize = roomSize;
    }
    if (status != InflateStatus::kOutputFull) return status;
  }
}

}  // namespace oxtarn
