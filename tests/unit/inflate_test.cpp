// The streaming inflater against zlib: zlib compresses (every level and
// strategy, gzip, zlib and raw) and the inflater must give the input back
// over any cut into pieces and rooms; streams zlib never writes come from a
// fixed-code writer, and every refusal is one zlib makes too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "inflate_support.h"
#include "text/checksum.h"
#include "text/cpu.h"

namespace oxtarn::test {
namespace {

// A 64-bit linear congruential generator whose top byte becomes each output byte, since its low
// bits repeat with short periods; the same seed gives the same bytes on every run, so a failure
// repeats.
std::string RandomBytes(size_t size, uint64_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(seed >> 56);
  }
  return s;
}

// Words from a small vocabulary: compresses like text, with matches of many
// lengths and distances.
std::string Text(size_t size, uint64_t seed) {
  // Twelve words, picked by bits 33 and up of the same generator; the modulus 12 below must match
  // the count of entries.
  static const char* kWords[] = {"the ",     "inflate ",  "stream ",      "of ",    "bytes ",  "window\n",
                                 "Huffman ", "distance ", "length-code ", "block ", "member ", "crc "};
  std::string s;
  while (s.size() < size) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    s += kWords[(seed >> 33) % 12];
  }
  // Cuts the last word short so that the text has exactly size bytes.
  s.resize(size);
  return s;
}

// Gzip and zlib both map to kAuto, so the inflater must tell them apart by the header alone, as
// the zlib reference does with 15 + 32.
InflateFormat FormatOf(Wrap wrap) { return wrap == Wrap::kRaw ? InflateFormat::kRaw : InflateFormat::kAuto; }

std::string Printable(InflateError error) { return InflateErrorText(error); }

struct Payload {
  const char* name;
  std::string data;
};

// The empty and one-byte payloads give the smallest streams, and the random one leaves zlib little
// to match; in mixed, the run of 70000 bytes is over twice the 32 KiB window, so distance-1
// matches of the longest length repeat through it.
std::vector<Payload> Payloads() {
  std::string mixed = Text(40000, 3) + RandomBytes(20000, 4) + std::string(70000, 'z') + Text(5000, 5);
  return {
      {"empty", ""},    {"one byte", "x"}, {"text", Text(120000, 1)}, {"random", RandomBytes(40000, 2)},
      {"mixed", mixed},
  };
}

TEST(Inflate, GivesBackWhatZlibCompressedAtEveryLevelAndStrategy) {
  // Huffman-only writes no matches, RLE only distance-1 matches, and fixed only the fixed code,
  // while level 0 writes stored blocks, so the pairs reach different kinds of block.
  const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const int kLevels[] = {0, 1, 6, 9};
  for (const Payload& payload : Payloads()) {
    for (Wrap wrap : {Wrap::kGzip, Wrap::kZlib, Wrap::kRaw}) {
      for (int level : kLevels) {
        for (int strategy : kStrategies) {
          const std::string stream = ZlibDeflate(payload.data, level, strategy, wrap);
          // ZlibDeflate returns an empty string when zlib fails, and even the empty payload makes
          // a stream of some bytes, so an empty result here means the reference broke.
          ASSERT_FALSE(stream.empty());
          SCOPED_TRACE(std::string(payload.name) + " wrap " + std::to_string(int(wrap)) + " level " +
                       std::to_string(level) + " strategy " + std::to_string(strategy));
          // Whole, in odd pieces into an odd room, and the engine's shape.
          const size_t kShapes[][2] = {{stream.size() + 1, 1 << 20}, {4093, 1000}, {1 << 20, 1 << 20}};
          // A piece one byte longer than the stream leaves no cuts, so the first shape hands
          // everything over at once; 4093 and 1000 fall on no boundary of the format.
          for (const auto& shape : kShapes) {
            const InflateOutcome got = RunInflate(stream, FormatOf(wrap), true, shape[0], shape[1]);
            ASSERT_EQ(got.status, InflateStatus::kEnd) << Printable(got.error) << " at " << got.errorOffset;
            // Comparing with == under ASSERT_TRUE keeps a mismatch from printing payloads of up to
            // 135000 bytes.
            ASSERT_TRUE(got.output == payload.data);
          }
        }
      }
    }
  }
}

// Every cut of a small stream with stored, fixed and dynamic blocks, into
// two pieces, and one byte at a time into a room of one byte.
TEST(Inflate, AnyCutIntoPiecesGivesTheSameOutput) {
  // 5300 bytes: the three blocks below are cut at 3000 and 3300.
  const std::string data = Text(3000, 7) + RandomBytes(300, 8) + Text(2000, 9);
  for (Wrap wrap : {Wrap::kGzip, Wrap::kZlib, Wrap::kRaw}) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
      z_stream z{};
      // 31 is 15 plus 16, which asks zlib for a gzip wrapper; -15 asks for raw deflate.
      const int bits = wrap == Wrap::kGzip ? 31 : wrap == Wrap::kZlib ? 15 : -15;
      ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, bits, 8, strategy), Z_OK);
      // Room for 5300 bytes in any of these modes; if it ran short, the Z_STREAM_END check below
      // would fail.
      std::string stream(20000, '\0');
      z.next_out = reinterpret_cast<Bytef*>(&stream[0]);
      z.avail_out = static_cast<uInt>(stream.size());
      // Three blocks: the first part flushed, a level-0 (stored) part, the rest.
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z.avail_in = 3000;
      // A full flush ends the block on a byte boundary and drops the history, so the stored part
      // that follows is a block of its own.
      ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
      // Level 0 makes zlib store the next 300 bytes; next_in has already moved past the first
      // 3000.
      ASSERT_EQ(deflateParams(&z, 0, Z_DEFAULT_STRATEGY), Z_OK);
      z.avail_in = 300;
      ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
      ASSERT_EQ(deflateParams(&z, 6, strategy), Z_OK);
      // The last 2000 bytes, compressed with the strategy under test.
      z.avail_in = static_cast<uInt>(data.size() - 3300);
      ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
      stream.resize(z.total_out);
      deflateEnd(&z);
      SCOPED_TRACE("wrap " + std::to_string(int(wrap)) + " strategy " + std::to_string(strategy));
      // Cut 0 gives an empty first piece and a cut at the size an empty second one. A piece size
      // of 0 is harmless only because a cut list is given, so RunInflate never steps by it.
      for (size_t cut = 0; cut <= stream.size(); ++cut) {
        const InflateOutcome got = RunInflate(stream, FormatOf(wrap), true, 0, 512, {cut});
        ASSERT_EQ(got.status, InflateStatus::kEnd) << "cut at " << cut << ": " << Printable(got.error);
        ASSERT_TRUE(got.output == data) << "cut at " << cut;
      }
      // One byte in and one byte of room at a time, so every header field, code and match
      // straddles calls.
      const InflateOutcome bytewise = RunInflate(stream, FormatOf(wrap), true, 1, 1);
      ASSERT_EQ(bytewise.status, InflateStatus::kEnd) << Printable(bytewise.error);
      ASSERT_TRUE(bytewise.output == data);
    }
  }
}

// Every length symbol with every count of extra bits at both ends, every
// distance symbol likewise, up to 32 KiB back, after 32 KiB of literals,
// each read over pieces and rooms small enough to split them.
TEST(Inflate, EveryLengthAndDistance) {
  DeflateWriter w;
  std::string expected;
  w.FixedBlock(false);
  // 32768 literals fill the window, so even distance 32768 has a byte to copy from the first match
  // on.
  const std::string history = RandomBytes(32768, 11);
  for (char c : history) w.Literal(static_cast<uint8_t>(c));
  expected = history;
  std::vector<unsigned> lengths, distances;
  for (unsigned l = 3; l <= 258; ++l) lengths.push_back(l);
  // For each of the 30 distance symbols, its smallest and largest distance: symbol 4 has base 5
  // and one extra bit, giving 5 and 6; symbol 29 gives 24577 and 32768.
  for (unsigned d = 1, extra = 0, symbol = 0; symbol < 30; ++symbol) {
    extra = symbol < 4 ? 0 : symbol / 2 - 1;
    distances.push_back(d);
    distances.push_back(d + (1u << extra) - 1);
    d += 1u << extra;
  }
  // 256 lengths against 60 distances: i runs to 256 and the distances wrap around.
  for (size_t i = 0; i < lengths.size() || i < distances.size(); ++i) {
    const unsigned length = lengths[i % lengths.size()];
    const unsigned distance = distances[i % distances.size()];
    w.Match(length, distance);
    // Copies one byte at a time from distance back, so a match longer than its distance repeats
    // bytes it has just made: distance 1 with length 5 repeats the last byte five times.
    for (unsigned k = 0; k < length; ++k) expected += expected[expected.size() - distance];
  }
  w.EndOfBlock();
  // A second block carries the window over the block boundary: its only match copies 258 bytes
  // from the farthest distance.
  w.FixedBlock(true);
  w.Match(258, 32768);
  for (unsigned k = 0; k < 258; ++k) expected += expected[expected.size() - 32768];
  w.EndOfBlock();
  const std::string stream = w.Finish();
  // zlib reads the hand-written stream first, so a mistake in the writer or in expected fails here
  // rather than being blamed on the inflater.
  const Outcome reference = ZlibInflate(stream, Wrap::kRaw, true);
  ASSERT_TRUE(reference.ok);
  ASSERT_TRUE(reference.output == expected);
  for (const size_t shape : {size_t{1} << 20, size_t{7}, size_t{100}}) {
    // Pieces and rooms of 7 and 100 bytes split codes, extra bits and match copies across calls.
    const InflateOutcome got = RunInflate(stream, InflateFormat::kRaw, true, shape, shape);
    ASSERT_EQ(got.status, InflateStatus::kEnd) << Printable(got.error);
    ASSERT_TRUE(got.output == expected) << "pieces and rooms of " << shape;
  }
}

TEST(Inflate, EmptyStreams) {
  for (Wrap wrap : {Wrap::kGzip, Wrap::kZlib, Wrap::kRaw}) {
    for (int level : {0, 6}) {
      // Even with no payload, the stream holds a header, a final block and the trailer, which must
      // all be read to reach kEnd.
      const InflateOutcome got = RunInflate(ZlibDeflate("", level, Z_DEFAULT_STRATEGY, wrap), FormatOf(wrap),
                                            true, 1 << 20, 1 << 20);
      EXPECT_EQ(got.status, InflateStatus::kEnd) << Printable(got.error);
      EXPECT_TRUE(got.output.empty());
    }
  }
  // No bytes at all is not a stream.
  for (InflateFormat format : {InflateFormat::kAuto, InflateFormat::kRaw}) {
    // Empty input is refused as truncated at offset 0, even with strict off.
    const InflateOutcome got = RunInflate("", format, false, 1, 1);
    EXPECT_EQ(got.error, InflateError::kTruncated);
    EXPECT_EQ(got.errorOffset, 0u);
  }
}

TEST(Inflate, EveryGzipMemberAsGzipReadsThem) {
  const std::string a = Text(50000, 20), b = RandomBytes(1000, 21), c = Text(70000, 22);
  // Four members, among them an empty one, a stored one and one at level 9; zlib's reading appends
  // each in turn, and the inflater must give the same.
  const std::string stream = ZlibDeflate(a, 6, Z_DEFAULT_STRATEGY, Wrap::kGzip) +
                             ZlibDeflate("", 6, Z_DEFAULT_STRATEGY, Wrap::kGzip) +
                             ZlibDeflate(b, 0, Z_DEFAULT_STRATEGY, Wrap::kGzip) +
                             ZlibDeflate(c, 9, Z_DEFAULT_STRATEGY, Wrap::kGzip);
  ASSERT_TRUE(ZlibInflate(stream, Wrap::kGzip, true).output == a + b + c);
  for (size_t piece : {size_t{1} << 20, size_t{333}}) {
    const InflateOutcome got = RunInflate(stream, InflateFormat::kAuto, true, piece, 4096);
    ASSERT_EQ(got.status, InflateStatus::kEnd) << Printable(got.error);
    EXPECT_TRUE(got.output == a + b + c);
  }
  // A match may not reach into the member before.
  DeflateWriter w;
  w.FixedBlock(true);
  w.Match(3, 1);
  w.EndOfBlock();
  // A second member whose only match reaches one byte back before any byte of its own; its trailer
  // of zeros is never reached, since the match is refused first.
  std::string second = std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10) + w.Finish() + std::string(8, '\0');
  const InflateOutcome got = RunInflate(ZlibDeflate("abc", 6, Z_DEFAULT_STRATEGY, Wrap::kGzip) + second,
                                        InflateFormat::kAuto, true, 64, 64);
  EXPECT_EQ(got.error, InflateError::kDistanceTooFar);
}

// Every optional field of the gzip header, as zlib writes them, with the
// header's CRC; a wrong one, and reserved flags, refused.
TEST(Inflate, GzipHeaderFields) {
  const std::string data = Text(5000, 30);
  z_stream z{};
  // Window bits 31 make zlib write gzip, the only wrapper that takes a gz_header.
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string extra = RandomBytes(300, 31), name = "payload.bin", comment = "made for the test";
  gz_header header{};
  header.text = 1;
  header.extra = reinterpret_cast<Bytef*>(&extra[0]);
  header.extra_len = static_cast<uInt>(extra.size());
  header.name = reinterpret_cast<Bytef*>(&name[0]);
  header.comment = reinterpret_cast<Bytef*>(&comment[0]);
  // Asks zlib to write the header's CRC after the optional fields.
  header.hcrc = 1;
  ASSERT_EQ(deflateSetHeader(&z, &header), Z_OK);
  std::string stream(20000, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&stream[0]);
  z.avail_out = static_cast<uInt>(stream.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);
  ASSERT_EQ(static_cast<uint8_t>(stream[3]), 0x1F);  // FTEXT FHCRC FEXTRA FNAME FCOMMENT
  // A piece of 1 splits every optional field and the header CRC across calls.
  for (size_t piece : {size_t{1}, size_t{5}, size_t{1} << 20}) {
    const InflateOutcome got = RunInflate(stream, InflateFormat::kAuto, true, piece, 1000);
    ASSERT_EQ(got.status, InflateStatus::kEnd) << Printable(got.error);
    EXPECT_TRUE(got.output == data);
  }
  // The header CRC's offset: 10 fixed bytes, the 2-byte extra length, 300 extra bytes, then the
  // name and comment, each with its zero: 10 + 2 + 300 + 12 + 18 = 342.
  const size_t crcAt = 10 + 2 + extra.size() + name.size() + 1 + comment.size() + 1;
  std::string badCrc = stream;
  badCrc[crcAt] ^= 1;
  ASSERT_FALSE(ZlibInflate(badCrc, Wrap::kGzip, true).ok);
  const InflateOutcome crc = RunInflate(badCrc, InflateFormat::kAuto, true, 1 << 20, 1 << 20);
  EXPECT_EQ(crc.error, InflateError::kHeaderChecksum);
  EXPECT_EQ(crc.errorOffset, crcAt);
  std::string reserved = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY, Wrap::kGzip);
  // Byte 3 holds the flags; this sets a bit outside the five defined ones.
  reserved[3] = '\x20';
  ASSERT_FALSE(ZlibInflate(reserved, Wrap::kGzip, true).ok);
  EXPECT_EQ(RunInflate(reserved, InflateFormat::kAuto, true, 1 << 20, 1 << 20).error,
            InflateError::kBadHeader);
}

// Every proper prefix of a stream is refused as truncated, at its end.
TEST(Inflate, TruncatedAtEveryPosition) {
  const std::string data = Text(2000, 40) + RandomBytes(100, 41);
  for (Wrap wrap : {Wrap::kGzip, Wrap::kZlib, Wrap::kRaw}) {
    for (int level : {0, 6}) {
      const std::string stream = ZlibDeflate(data, level, Z_DEFAULT_STRATEGY, wrap);
      // Every size from 0 up to one short of the whole stream, no bytes at all included; the
      // offset reported must equal the size, where the input ran out.
      for (size_t size = 0; size < stream.size(); ++size) {
        const std::string prefix = stream.substr(0, size);
        ASSERT_FALSE(ZlibInflate(prefix, wrap, true).ok);
        const InflateOutcome got = RunInflate(prefix, FormatOf(wrap), true, 1 << 20, 4096);
        ASSERT_EQ(got.status, InflateStatus::kError);
        ASSERT_EQ(got.error, InflateError::kTruncated) << "wrap " << int(wrap) << " size " << size;
        ASSERT_EQ(got.errorOffset, size);
      }
    }
  }
}

struct Refusal {
  const char* name;
  std::string stream;
  InflateFormat format;
  bool strict;
  InflateError error;
  uint64_t offset;
};

// Runs a writer lambda on a fresh DeflateWriter and returns its bytes, padded to a whole byte;
// captureless lambdas convert to this function pointer.
std::string FixedStream(void (*write)(DeflateWriter&)) {
  DeflateWriter w;
  write(w);
  return w.Finish();
}

std::vector<Refusal> Refusals() {
  const std::string text = Text(10000, 50);
  const std::string gz = ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, Wrap::kGzip);
  const std::string zl = ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, Wrap::kZlib);
  const std::string raw = ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, Wrap::kRaw);
  std::string gzCrc = gz, gzSize = gz, zlAdler = zl;
  // The gzip trailer is the CRC-32 and then the size, four bytes each, so size - 8 is the CRC's
  // first byte and size - 1 the size's last; zlib ends with the Adler-32, whose first byte is at
  // size - 4, where that case's offset points.
  gzCrc[gz.size() - 8] ^= 0x40;
  gzSize[gz.size() - 1] ^= 0x01;
  zlAdler[zl.size() - 1] ^= 0x01;
  // The zlib header cases carry their flaw in the first two bytes, so their offsets are 0 or 1,
  // and the gzip method case points at byte 2. Among the trailing cases, only a whole 1f 8b starts
  // another member: a lone 1f, or 1f 00, after one member is refused at gz.size(), and junk after
  // two members at twice that.
  return {
      {"gzip CRC-32", gzCrc, InflateFormat::kAuto, true, InflateError::kBadChecksum, gz.size() - 8},
      {"gzip size", gzSize, InflateFormat::kAuto, true, InflateError::kBadSize, gz.size() - 4},
      {"zlib Adler-32", zlAdler, InflateFormat::kAuto, true, InflateError::kBadChecksum, zl.size() - 4},
      {"block type 3", std::string("\x07", 1), InflateFormat::kRaw, true, InflateError::kBadBlockType, 0},
      {"stored length", FixedStream([](DeflateWriter& w) { w.StoredBlock(true, "abc", true); }),
       InflateFormat::kRaw, true, InflateError::kBadStoredLength, 1},
      {"distance too far", FixedStream([](DeflateWriter& w) {
         w.FixedBlock(true);
         w.Literal('a');
         w.Match(3, 2);
         w.EndOfBlock();
       }),
       InflateFormat::kRaw, true, InflateError::kDistanceTooFar, 1},
      {"literal/length 286", FixedStream([](DeflateWriter& w) {
         w.FixedBlock(true);
         w.Symbol(286);
       }),
       InflateFormat::kRaw, true, InflateError::kBadCode, 0},
      {"distance 30", FixedStream([](DeflateWriter& w) {
         w.FixedBlock(true);
         w.Literal('a');
         w.Symbol(257);
         // Distance codes 30 and 31 exist in the 5-bit fixed code but name no distance.
         w.DistanceSymbol(30);
       }),
       InflateFormat::kRaw, true, InflateError::kBadCode, 1},
      {"no end-of-block code",
       // Dynamic: HLIT 257, HDIST 1, HCLEN 4 (16 17 18 0: only 0 and 18 get
       // codes), then 18 twice for 138 + 119 zero lengths: symbol 256 none.
       FixedStream([](DeflateWriter& w) {
         w.Bits(1, 1), w.Bits(2, 2), w.Bits(0, 5), w.Bits(0, 5), w.Bits(0, 4);
         w.Bits(0, 3), w.Bits(0, 3), w.Bits(1, 3), w.Bits(1, 3);
         // With lengths given only to symbols 0 and 18, code 0 is symbol 0 and code 1 is symbol
         // 18; the extras 127 and 108 add to 11 for 138 and 119 zeros, and the last 0 is the
         // single distance length.
         w.Code(1, 1), w.Bits(127, 7), w.Code(1, 1), w.Bits(108, 7), w.Code(0, 1);
       }),
       InflateFormat::kRaw, true, InflateError::kBadCodeLengths, 5},
      {"zlib preset dictionary", std::string("\x78\x20", 2) + std::string(10, '\0'), InflateFormat::kAuto,
       true, InflateError::kDictionary, 1},
      {"zlib window over 32 KiB", std::string("\x88\x1c", 2) + raw, InflateFormat::kAuto, true,
       InflateError::kBadHeader, 0},
      {"neither gzip nor zlib", "hello, world", InflateFormat::kAuto, false, InflateError::kNotCompressed, 0},
      {"gzip method", std::string("\x1f\x8b\x07\0\0\0\0\0\0\xff", 10) + raw, InflateFormat::kAuto, true,
       InflateError::kBadHeader, 2},
      {"bytes after zlib", zl + "x", InflateFormat::kAuto, true, InflateError::kTrailingBytes, zl.size()},
      {"bytes after raw", raw + "xyz", InflateFormat::kRaw, true, InflateError::kTrailingBytes, raw.size()},
      {"bytes after gzip", gz + gz + "junk", InflateFormat::kAuto, true, InflateError::kTrailingBytes,
       2 * gz.size()},
      {"a lone 1f after gzip", gz + "\x1f", InflateFormat::kAuto, true, InflateError::kTrailingBytes,
       gz.size()},
      {"1f 00 after gzip", gz + std::string("\x1f\0", 2), InflateFormat::kAuto, true,
       InflateError::kTrailingBytes, gz.size()},
  };
}

TEST(Inflate, RefusesWithTheReasonAndOffset) {
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(r.name);
    // The reference reads non-raw streams with 15 + 32, so kGzip here still lets zlib detect a
    // zlib header.
    const Wrap wrap = r.format == InflateFormat::kRaw ? Wrap::kRaw : Wrap::kGzip;
    EXPECT_FALSE(ZlibInflate(r.stream, wrap, r.strict).ok);
    for (size_t piece : {size_t{1}, size_t{1} << 20}) {
      // A piece of 1 and one whole piece must give the same error and the same offset.
      const InflateOutcome got = RunInflate(r.stream, r.format, r.strict, piece, 1 << 16);
      EXPECT_EQ(got.status, InflateStatus::kError);
      EXPECT_EQ(got.error, r.error) << Printable(got.error);
      EXPECT_EQ(got.errorOffset, r.offset);
    }
  }
}

// Without strict, bytes after the end are taken and ignored, as zlib
// leaves them.
TEST(Inflate, LenientIgnoresBytesAfterTheEnd) {
  const std::string text = Text(10000, 60);
  for (Wrap wrap : {Wrap::kGzip, Wrap::kZlib, Wrap::kRaw}) {
    // Two tails begin like a gzip member and one does not; the \x1f\0 tail needs its length 2 to
    // keep the zero.
    for (const std::string& tail : {std::string("\x1f"), std::string("junk"), std::string("\x1f\0", 2)}) {
      const std::string stream = ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, wrap) + tail;
      ASSERT_TRUE(ZlibInflate(stream, wrap, false).ok);
      const InflateOutcome got = RunInflate(stream, FormatOf(wrap), false, 1 << 20, 1 << 20);
      EXPECT_EQ(got.status, InflateStatus::kEnd) << Printable(got.error);
      EXPECT_TRUE(got.output == text);
    }
  }
}

// InflateFeed hands the output over in spans of the room's size, in the
// rooms the sink gives back, and stops when the sink says so.
TEST(Inflate, FeedHandsSpansToTheSink) {
  const std::string text = Text(100000, 70);
  const std::string stream = ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY, Wrap::kZlib);
  struct Sink {
    std::string got;
    size_t calls = 0, stopAt = 0;
    // The sink's callback keeps the span and returns the room for the next one, or null to stop
    // the feed.
    static uint8_t* Take(void* context, const uint8_t* data, size_t size) {
      auto* self = static_cast<Sink*>(context);
      self->got.append(reinterpret_cast<const char*>(data), size);
      // The rooms take turns, as a writer thread's would.
      uint8_t* next = data == self->rooms[0] ? self->rooms[1] : self->rooms[0];
      // calls is at least 1 after the increment, so stopAt 0 never stops; stopAt 3 returns null on
      // the third span.
      return ++self->calls != self->stopAt ? next : nullptr;
    }
    uint8_t rooms[2][4096];
  };
  // The state is large, so it is built on the heap once and restarted for each run by
  // InflateStart.
  auto state = std::make_unique<Inflate>();
  for (size_t stopAt : {size_t{0}, size_t{3}}) {
    auto sink = std::make_unique<Sink>();
    sink->stopAt = stopAt;
    InflateStart(*state, InflateFormat::kAuto, true);
    const InflateStatus status =
        InflateFeed(*state, reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), sink->rooms[0],
                    sizeof sink->rooms[0], &Sink::Take, sink.get());
    if (stopAt == 0) {
      EXPECT_EQ(status, InflateStatus::kEnd);
      EXPECT_EQ(InflateFinish(*state), InflateStatus::kEnd);
      EXPECT_TRUE(sink->got == text);
    } else {
      EXPECT_EQ(status, InflateStatus::kStopped);
      // Three calls each take a full room of 4096 bytes, so 12288 bytes arrive before the stop.
      EXPECT_EQ(sink->got.size(), 3 * sizeof sink->rooms[0]);
    }
  }
}

TEST(Checksums, MatchZlibsOverAnySplit) {
  // A tail of 70000 0xff bytes makes Adler-32's sums grow as fast as they can between reductions.
  const std::string data = RandomBytes(100000, 80) + std::string(70000, '\xff');
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(data.size())));
  const uint32_t adler = static_cast<uint32_t>(adler32(1, p, static_cast<uInt>(data.size())));
  // 5552 is zlib's longest run of bytes for Adler-32 before its sums must be reduced; 0 and the
  // full size leave one side empty.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{5552}, size_t{99999}, data.size()}) {
    EXPECT_EQ(Crc32Update(Crc32Update(kCrc32Initial, p, cut), p + cut, data.size() - cut), crc);
    EXPECT_EQ(Adler32Update(Adler32Update(kAdler32Initial, p, cut), p + cut, data.size() - cut), adler);
  }
  // The standard check value of CRC-32 over the nine ASCII digits.
  EXPECT_EQ(Crc32Update(kCrc32Initial, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

// The folding kernel takes runs of 64 bytes and more, in 16-byte blocks, and
// leaves the rest to the tables: every length up to 300 covers 4-lane folds,
// single folds and every leftover, each at every alignment.
TEST(Checksums, CrcFoldingMatchesTheTablesAtEveryLengthAndAlignment) {
  // Without the instruction the test still runs, comparing the table path with itself and with
  // zlib.
  if (!(DetectCpuFeatures() & kCpuPclmul)) std::printf("no carry-less multiplication: tables only\n");
  // 16 bytes more than 300 leave 300 bytes after every alignment from 0 to 15.
  const std::string data = RandomBytes(300 + 16, 81);
  for (size_t align = 0; align < 16; ++align) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + align;
    for (size_t size = 0; size <= 300; ++size) {
      // A different nonzero starting CRC for each size, so a kernel that ignored the value passed
      // in would fail.
      const uint32_t before = static_cast<uint32_t>(0x9E3779B9u * (size + 1));
      const uint32_t tables = Crc32UpdatePortable(before, p, size);
      ASSERT_EQ(Crc32Update(before, p, size), tables) << "size " << size << ", alignment " << align;
      // zlib, run over the same start, checks the tables themselves.
      ASSERT_EQ(static_cast<uint32_t>(crc32(before, p, static_cast<uInt>(size))), tables) << "size " << size;
    }
  }
}

}  // namespace
}  // namespace oxtarn::test
