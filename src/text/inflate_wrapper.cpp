// The inflater's framing, as RFC 1950 (zlib 3.3) and RFC 1952 (gzip 4.3)
// describe it: the headers, the trailers and their check values, gzip's
// further members and the bytes after the end; and starting, finishing and
// the error texts.
#include "text/checksum.h"
#include "text/inflate_internal.h"

namespace oxtarn {
namespace inflate_detail {
namespace {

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

inline uint32_t LoadLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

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

// Bytes that follow the end of the stream, from `offset` on.
InflateStatus TrailingBytes(Inflate& s, Cursor& c, uint64_t offset) {
  if (s.strict) return Fail(s, InflateError::kTrailingBytes, offset);
  c.in = c.inEnd;
  c.bits = 0;
  c.bitCount = 0;
  s.mode = kModeDone;
  return InflateStatus::kEnd;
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

}  // namespace inflate_detail

using namespace inflate_detail;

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
