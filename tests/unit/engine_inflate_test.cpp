// Compressed blocks through the engine: the decoded bytes inflated on their
// way to the output and the digest, held to what zlib compressed; every
// refusal leaves the output's name as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine.h"
#include "engine/extract_each.h"
#include "engine/messages.h"
#include "inflate_support.h"
#include "support.h"

namespace oxtarn::test {
namespace {

const Bytes kOld = "old";

// Text that compresses (matches near and 32 KiB away) with random bytes
// between: fixed, dynamic and, at level 0, stored blocks.
Bytes Payload() {
  const Bytes random = RandomBytes(41, 40000);
  Bytes text;
  for (int i = 0; text.size() < 50000; ++i) text += "line " + std::to_string(i % 97) + " of the file\r\n";
  return text.substr(0, 20000) + random + text;
}

Bytes Block(const Bytes& compressed) {
  return "head <data>\r\n" + EncodeBase64(compressed, false, 76, "\r\n") + "</data> tail";
}

void SetDigest(uint8_t* digest, const Bytes& data) {
  const std::string hex = Sha256Hex(data);
  for (size_t i = 0; i < 32; ++i)
    digest[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
}

ExtractResult Inflated(const std::string& in, const std::string& out, const ExtractOptions& options,
                       ExtractReport& report) {
  return ExtractStream(AsHost(Host(in)), AsHost(Host("data")), AsHost(Host(out)), options, report);
}

std::string Message(const ExtractOptions& options, const ExtractReport& report) {
  HostChar line[600];
  const size_t n = DescribeFailure(options, report, AsHost(Host("in.txt")), AsHost(Host("data")),
                                   AsHost(Host("out.bin")), line, 600);
  return std::string(line, line + n);
}

struct Stream {
  const char* name;
  Bytes compressed;
  Bytes expected;
  InflateMode mode;
};

// Output over many of the engine's rooms, written behind while the next
// fills: about 3 MiB.
Bytes LargePayload() {
  Bytes large;
  for (int i = 0; i < 28; ++i) large += RandomBytes(static_cast<uint32_t>(100 + i), 8000) + Payload();
  return large;
}

std::vector<Stream> Streams() {
  const Bytes p = Payload(), small = "a small file\n", large = LargePayload();
  const Bytes gzipSmall = ZlibDeflate(small, 9, Z_DEFAULT_STRATEGY, Wrap::kGzip);
  return {
      {"GzipLarge", ZlibDeflate(large, 1, Z_DEFAULT_STRATEGY, Wrap::kGzip), large, InflateMode::kAuto},
      {"GzipDynamic", ZlibDeflate(p, 9, Z_DEFAULT_STRATEGY, Wrap::kGzip), p, InflateMode::kAuto},
      {"GzipFixed", ZlibDeflate(p, 6, Z_FIXED, Wrap::kGzip), p, InflateMode::kAuto},
      {"GzipStored", ZlibDeflate(p, 0, Z_DEFAULT_STRATEGY, Wrap::kGzip), p, InflateMode::kAuto},
      {"GzipTwoMembers", gzipSmall + ZlibDeflate(p, 1, Z_DEFAULT_STRATEGY, Wrap::kGzip), small + p,
       InflateMode::kAuto},
      {"GzipEmpty", ZlibDeflate("", 9, Z_DEFAULT_STRATEGY, Wrap::kGzip), "", InflateMode::kAuto},
      {"Zlib", ZlibDeflate(p, 9, Z_DEFAULT_STRATEGY, Wrap::kZlib), p, InflateMode::kAuto},
      {"Raw", ZlibDeflate(p, 9, Z_DEFAULT_STRATEGY, Wrap::kRaw), p, InflateMode::kRaw},
      {"RawHuffmanOnly", ZlibDeflate(p, 9, Z_HUFFMAN_ONLY, Wrap::kRaw), p, InflateMode::kRaw},
  };
}

// Every stream at chunk sizes that put the chunk borders at many places of
// its blocks, with the digest of the inflated bytes; the report counts them.
TEST(EngineInflate, WritesWhatZlibCompressedAtEveryChunkSize) {
  ScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  for (const Stream& s : Streams()) {
    ASSERT_FALSE(s.compressed.empty()) << s.name;
    ASSERT_TRUE(ZlibInflate(s.compressed, s.mode == InflateMode::kRaw ? Wrap::kRaw : Wrap::kGzip, true).ok);
    WriteFile(in, Block(s.compressed));
    for (size_t chunk :
         {size_t(1), size_t(7), size_t(64), size_t(1000), size_t(4093), size_t(65536), kChunkSize}) {
      // Byte by byte only for the small ones; the large one's rooms fill
      // alike from any chunk of some size.
      if (chunk == 1 && s.expected.size() > 1000) continue;
      if (chunk < 65536 && s.expected.size() > (size_t(1) << 20)) continue;
      SCOPED_TRACE(std::string(s.name) + ", chunk " + std::to_string(chunk));
      ExtractOptions o;
      o.chunkSize = chunk;
      o.strict = true;
      o.inflate = s.mode;
      o.checkDigest = true;
      SetDigest(o.digest, s.expected);
      ExtractReport r;
      ASSERT_EQ(Inflated(in, out, o, r), ExtractResult::kWritten) << Message(o, r);
      EXPECT_TRUE(ReadFile(out) == s.expected);
      EXPECT_EQ(r.inflated, s.expected.size());
      EXPECT_EQ(r.written, s.expected.size());
      // A dry run counts the same bytes, writing none.
      o.dryRun = true;
      std::filesystem::remove(out);
      ASSERT_EQ(Inflated(in, out, o, r), ExtractResult::kWritten);
      EXPECT_EQ(r.inflated, s.expected.size());
      EXPECT_FALSE(Exists(out));
    }
  }
}

struct Refusal {
  const char* name;
  Bytes decoded;
  InflateMode mode;
  bool strict;
  const char* reason;  // in the message, or nullptr: written
};

std::vector<Refusal> Refusals() {
  const Bytes p = Payload();
  const Bytes gzip = ZlibDeflate(p, 9, Z_DEFAULT_STRATEGY, Wrap::kGzip);
  const Bytes zlib = ZlibDeflate(p, 9, Z_DEFAULT_STRATEGY, Wrap::kZlib);
  Bytes badCrc = gzip, badAdler = zlib, badBlock = ZlibDeflate(p, 6, Z_FIXED, Wrap::kRaw);
  badCrc[badCrc.size() - 8] ^= 1;
  badAdler[badAdler.size() - 1] ^= 1;
  badBlock[0] = static_cast<char>(badBlock[0] | 6);  // block type 3
  return {
      {"Truncated", gzip.substr(0, gzip.size() - 3), InflateMode::kAuto, true, "truncated"},
      {"TruncatedLenient", gzip.substr(0, gzip.size() / 2), InflateMode::kAuto, false, "truncated"},
      {"GzipCrc", badCrc, InflateMode::kAuto, false, "check"},
      {"ZlibAdler", badAdler, InflateMode::kAuto, false, "check"},
      {"BadBlockType", badBlock, InflateMode::kRaw, false, "block type"},
      {"NotCompressed", p, InflateMode::kAuto, false, "not"},
      {"Empty", "", InflateMode::kAuto, false, "truncated"},
      {"TrailingStrict", zlib + "xyz", InflateMode::kAuto, true, "after"},
      {"TrailingLenient", zlib + "xyz", InflateMode::kAuto, false, nullptr},
      {"GzipTrailingZerosStrict", gzip + Bytes(4, '\0'), InflateMode::kAuto, true, "after"},
  };
}

// Each damaged stream is refused as damaged, naming why and where, and the
// output keeps what it had; lenient reading lets only trailing bytes pass.
TEST(EngineInflate, RefusesADamagedStreamAndKeepsTheOldOutput) {
  ScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  for (const Refusal& c : Refusals()) {
    WriteFile(in, Block(c.decoded));
    for (size_t chunk : {size_t(13), kChunkSize}) {
      for (bool old : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk) + (old ? ", old output" : ""));
        std::filesystem::remove(out);
        if (old) WriteFile(out, kOld);
        ExtractOptions o;
        o.chunkSize = chunk;
        o.strict = c.strict;
        o.inflate = c.mode;
        ExtractReport r;
        const ExtractResult result = Inflated(in, out, o, r);
        if (c.reason == nullptr) {
          EXPECT_EQ(result, ExtractResult::kWritten);
          EXPECT_TRUE(ReadFile(out) == Payload());
          continue;
        }
        EXPECT_EQ(result, ExtractResult::kNotInflated);
        EXPECT_EQ(OutputOf(out), old ? kOld : Bytes(kAbsent));
        const std::string message = Message(o, r);
        EXPECT_EQ(message.rfind("damaged: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find("at byte " + std::to_string(r.inflateErrorAt)), std::string::npos) << message;
        EXPECT_LE(r.inflateErrorAt, c.decoded.size());
      }
    }
  }
}

// Without inflating the same compressed block is written as it is.
TEST(EngineInflate, OnlyWhenAsked) {
  ScratchDir dir;
  const Bytes gzip = ZlibDeflate("abc", 9, Z_DEFAULT_STRATEGY, Wrap::kGzip);
  WriteFile(dir / "in.txt", Block(gzip));
  ExtractReport r;
  EXPECT_EQ(Inflated(dir / "in.txt", dir / "out.bin", ExtractOptions(), r), ExtractResult::kWritten);
  EXPECT_TRUE(ReadFile(dir / "out.bin") == gzip);
}

// The progress hook's inflated figure: the bytes made so far, growing with
// the reads to the whole file once a read follows the block; 0 throughout
// for a block not inflated.
TEST(EngineInflate, ProgressCountsTheBytesInflatedSoFar) {
  ScratchDir dir;
  const Bytes p = Payload();
  WriteFile(dir / "in.txt", Block(ZlibDeflate(p, 9, Z_DEFAULT_STRATEGY, Wrap::kGzip)) + Bytes(3000, 'x'));
  for (const InflateMode mode : {InflateMode::kAuto, InflateMode::kNone}) {
    std::vector<uint64_t> seen;
    ExtractOptions o;
    o.inflate = mode;
    o.chunkSize = 1000;
    o.readToEnd = true;
    o.progressContext = &seen;
    o.progress = [](void* context, uint64_t, uint64_t, uint64_t inflated) {
      static_cast<std::vector<uint64_t>*>(context)->push_back(inflated);
    };
    ExtractReport r;
    ASSERT_EQ(Inflated(dir / "in.txt", dir / "out.bin", o, r), ExtractResult::kWritten);
    ASSERT_GT(seen.size(), 10u);
    if (mode == InflateMode::kNone) {
      EXPECT_EQ(seen.back(), 0u);
      continue;
    }
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_GE(seen[i], seen[i - 1]) << i;
    EXPECT_EQ(seen.back(), p.size());
    EXPECT_TRUE(seen[seen.size() / 2] > 0 && seen[seen.size() / 2] < p.size());  // part-way
  }
}

// Several pairs: one compressed, one plain, each with its digest of the file
// as installed; a damaged compressed one keeps both outputs as they were.
TEST(EngineInflate, EachPairInflatesOnlyItsOwnBlock) {
  ScratchDir dir;
  const Bytes p = Payload(), plain = RandomBytes(5, 3000);
  const std::string in = dir / "in.txt", a = dir / "a.bin", b = dir / "b.bin";
  const Bytes gzip = ZlibDeflate(p, 9, Z_DEFAULT_STRATEGY, Wrap::kGzip);
  const HostString tags[] = {Host("gz"), Host("plain")}, outs[] = {Host(a), Host(b)};
  EachPair pairs[2];
  for (size_t i = 0; i < 2; ++i) {
    pairs[i].tag = AsHost(tags[i]);
    pairs[i].output = AsHost(outs[i]);
    pairs[i].checkDigest = true;
  }
  pairs[0].inflate = InflateMode::kAuto;
  SetDigest(pairs[0].digest, p);
  SetDigest(pairs[1].digest, plain);
  const HostString input = Host(in);
  for (bool damaged : {false, true}) {
    Bytes stream = gzip;
    if (damaged) stream[stream.size() / 2] ^= 0x55;
    WriteFile(in, "<plain>" + EncodeBase64(plain, false, 76, "\n") + "</plain>\n<gz>" +
                      EncodeBase64(stream, false, 76, "\n") + "</gz>");
    WriteFile(a, kOld);
    WriteFile(b, kOld);
    for (size_t chunk : {size_t(100), kChunkSize}) {
      SCOPED_TRACE(std::string(damaged ? "damaged" : "whole") + ", chunk " + std::to_string(chunk));
      EachOptions o;
      o.common.strict = true;
      o.common.chunkSize = chunk;
      EachReport r;
      if (damaged) {
        EXPECT_EQ(ExtractEachStream(AsHost(input), pairs, 2, o, r), ExtractResult::kNotInflated);
        EXPECT_EQ(r.failedPair, 0u);
        EXPECT_EQ(ReadFile(a), kOld);
        EXPECT_EQ(ReadFile(b), kOld);
      } else {
        EXPECT_EQ(ExtractEachStream(AsHost(input), pairs, 2, o, r), ExtractResult::kWritten);
        EXPECT_TRUE(ReadFile(a) == p);
        EXPECT_TRUE(ReadFile(b) == plain);
      }
    }
  }
}

}  // namespace
}  // namespace oxtarn::test
