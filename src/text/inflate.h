// A streaming inflater: deflate (RFC 1951) bare, or inside gzip (RFC 1952,
// every member, as gzip -d reads them) or zlib (RFC 1950) framing, fed
// pieces of any size and writing into output room of any size. The caller
// holds the state; nothing is allocated, and memory does not grow with the
// input or the output. Whole or nothing: a stream is only good once
// InflateFinish says so, with every check value checked.
// Freestanding: no library calls, no static constructors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxtarn {

enum class InflateFormat : uint8_t {
  kAuto,  // gzip or zlib, told apart by the header; anything else is refused
  kRaw,   // a bare deflate stream, which has no header to tell it by
};

enum class InflateStatus : uint8_t {
  kNeedInput,   // the input is all taken: feed the next piece, or finish
  kOutputFull,  // the output room is full: empty it, call again with the rest of the input
  kEnd,         // a zlib or bare stream has ended, whole and checked (gzip: see InflateFinish)
  kError,       // refused, for Inflate::error at Inflate::errorOffset; the state stays so
  kStopped,     // InflateFeed only: the sink refused the output
};

enum class InflateError : uint8_t {
  kNone = 0,
  kTruncated,        // the input ends before the stream does
  kNotCompressed,    // kAuto: the header is neither gzip's nor zlib's
  kBadHeader,        // a method other than deflate, reserved flags, a window over 32 KiB
  kHeaderChecksum,   // gzip's header CRC (FHCRC) does not match
  kDictionary,       // zlib asks for a preset dictionary (FDICT), which nothing supplies
  kBadBlockType,     // block type 3
  kBadStoredLength,  // a stored block's length and its complement disagree
  kBadCodeLengths,   // too many codes, an over-full or incomplete code, a repeat of nothing, no end code
  kBadCode,          // a bit pattern outside the code, or the reserved symbols 286, 287, 30, 31
  kDistanceTooFar,   // a match reaching back before the start of the stream (or gzip member)
  kBadChecksum,      // the CRC-32 (gzip) or Adler-32 (zlib) of the output does not match
  kBadSize,          // gzip's size (ISIZE) is not the output's size modulo 2^32
  kTrailingBytes,    // strict: bytes after the end of the stream
};

namespace inflate_detail {

constexpr unsigned kLitlenRootBits = 11;
constexpr unsigned kDistanceRootBits = 8;
// Primary tables plus room for the second-level tables. Every second-level
// table is 2^(15 - root bits) entries at most, and in a complete code each
// one holds at least two codes, so there are at most half as many as the
// symbols longer than the root bits (286 literal/length, 30 distance).
constexpr size_t kLitlenEntries =
    (size_t{1} << kLitlenRootBits) + 143 * (size_t{1} << (15 - kLitlenRootBits));
constexpr size_t kDistanceEntries =
    (size_t{1} << kDistanceRootBits) + 15 * (size_t{1} << (15 - kDistanceRootBits));

}  // namespace inflate_detail

constexpr size_t kInflateHistory = 32768;  // the farthest a match reaches back

// One stream's state. Plain data, about 90 KiB: allocate it once, start it
// with InflateStart, and it serves a stream of any length.
struct Inflate {
  // Decoding tables for the current block: entries as inflate_internal.h
  // describes. The code-length code's table, used only while a block header
  // is read, borrows the start of `litlen`.
  uint32_t litlen[inflate_detail::kLitlenEntries];
  uint32_t distance[inflate_detail::kDistanceEntries];
  // The last output, for matches that reach back before the current output
  // room: the bytes [windowEnd - min(windowEnd, 32 KiB), windowEnd) are the
  // latest of this stream (member), in order. Twice the history, so that
  // appending moves the kept bytes once per 32 KiB at most.
  uint8_t window[2 * kInflateHistory];
  size_t windowEnd;

  uint64_t bits;       // input bits taken but not used, the next one lowest
  unsigned bitCount;   // how many; the bits above them are zero between calls
  uint64_t taken;      // input bytes taken into `bits` or used, over all calls
  uint64_t memberOut;  // output bytes of this stream (gzip member), for ISIZE
  uint32_t check;      // CRC-32 or Adler-32 of that output so far

  uint64_t errorOffset;  // where in the input the refused byte or bit lies
  uint64_t markOffset;   // the start of the trailer, or of bytes after a member
  InflateError error;

  InflateFormat format;
  uint8_t framing;  // gzip, zlib or raw, once the header has told
  uint8_t mode;     // what is read next
  uint8_t step;     // the place within a gzip or zlib header
  uint8_t gzipFlags;
  bool strict;
  bool finalBlock;

  uint32_t count;          // bytes left of a stored block, a header field, a match
  uint32_t matchDistance;  // of the match still to be copied
  uint32_t headerCrc;      // of the gzip header so far, for FHCRC
  uint8_t headerByte;      // zlib's first header byte
  uint8_t trailer[8];
  uint8_t trailerHave;

  // A dynamic block's header, read in pieces.
  uint16_t litlenCount, distanceCount, codeLengthCount, lengthsHave;
  uint8_t lengths[286 + 30];
  uint8_t codeLengthLengths[19];
};

// Makes `s` ready for a new stream. With `strict`, bytes after the end of
// the stream are refused; otherwise they are taken and ignored.
void InflateStart(Inflate& s, InflateFormat format, bool strict);

// The caller's input and output room; each call advances both past what it
// took and made.
struct InflateIo {
  const uint8_t* in;
  size_t inSize;
  uint8_t* out;
  size_t outSize;
};

// Takes input and writes output until the input is all taken (kNeedInput),
// the room is full (kOutputFull), the stream has ended (kEnd) or it is
// refused (kError). Any split of the input into pieces and of the output
// into rooms gives the same output.
InflateStatus InflateRun(Inflate& s, InflateIo& io);

// Receives each span of output, which starts at the room it was made in,
// and returns the room for the next span: the same one, or another of the
// same size (so that the span can still be read, by a writer thread, while
// the next is made); nullptr stops the stream.
using InflateSink = uint8_t* (*)(void* context, const uint8_t* data, size_t size);

// Inflates a whole piece of input through `room` (of `roomSize` bytes, best
// 64 KiB or more), handing each filled span to `sink`. Returns kNeedInput,
// kEnd, kError or kStopped (the sink said stop: start again to go on).
InflateStatus InflateFeed(Inflate& s, const uint8_t* in, size_t size, uint8_t* room, size_t roomSize,
                          InflateSink sink, void* context);

// After the last piece: kEnd when the stream (every gzip member) ended whole
// and checked; otherwise kError, kTruncated at the end of the input unless
// an earlier refusal stands.
InflateStatus InflateFinish(Inflate& s);

// A few words for an error ("truncated stream", "bad block type", ...).
const char* InflateErrorText(InflateError error);

}  // namespace oxtarn
