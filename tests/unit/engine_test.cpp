// The streaming engine held to the whole-file extraction: for every input,
// every chunk size and every decoder kernel it writes the same bytes, and
// nothing exactly when the whole-file extraction writes nothing.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include "reference/reference.h"
#include "support.h"

namespace oxtarn::test {
namespace {

const Bytes kOld = "old";  // what an earlier output holds

// Under Wine every file call costs a good part of a millisecond: there the
// kernels take turns over the chunk sizes and fewer random inputs are tried.
#if defined(_WIN32)
constexpr bool kFewerRuns = true;
#else
constexpr bool kFewerRuns = false;
#endif

// The output file as a comparable string: its bytes in hex, or kAbsent.
std::string StateOf(const std::string& path) { return Exists(path) ? Hex(ReadFile(path)) : kAbsent; }

ExtractResult Stream(const std::string& input, const std::string& tag, const std::string& output,
                     const ExtractOptions& options, ExtractReport& report) {
  return ExtractStream(AsHost(Host(input)), AsHost(Host(tag)), AsHost(Host(output)), options, report);
}

ExtractResult Stream(const std::string& input, const std::string& tag, const std::string& output,
                     const ExtractOptions& options) {
  ExtractReport report;
  return Stream(input, tag, output, options, report);
}

ExtractOptions Chunked(size_t chunkSize, Base64Kernel kernel = Base64Kernel::kAuto) {
  ExtractOptions options;
  options.chunkSize = chunkSize;
  options.kernel = kernel;
  return options;
}

// The reference's output for `input`, as StateOf gives it; `old` puts an
// earlier output in place first.
std::string Reference(const ScratchDir& dir, const Bytes& input, const std::string& tag, bool old) {
  const std::string in = dir / "ref-in.txt", out = dir / "ref-out.bin";
  WriteFile(in, input);
  std::filesystem::remove(out);
  if (old) WriteFile(out, kOld);
  reference::ExtractWholeFile(in, tag, out);
  return StateOf(out);
}

// Runs the engine on the input already in `in` and checks its output against
// `expected`; the result code must agree with whether anything was written.
void ExpectEngineWrites(const std::string& in, const std::string& tag, const std::string& out, bool old,
                        const ExtractOptions& options, const std::string& expected) {
  std::filesystem::remove(out);
  if (old) WriteFile(out, kOld);
  const ExtractResult result = Stream(in, tag, out, options);
  const bool writes = expected != kAbsent && !(old && expected == Hex(kOld));
  EXPECT_EQ(StateOf(out), expected) << "chunk " << options.chunkSize << ", kernel "
                                    << Base64KernelName(options.kernel);
  EXPECT_EQ(result, writes ? ExtractResult::kWritten : ExtractResult::kNoStartMarker)
      << "chunk " << options.chunkSize << ", kernel " << Base64KernelName(options.kernel);
}

struct Fixture {
  const char* name;
  Bytes input;
  const char* tag;
  std::string expected;  // hex of the output, or kAbsent
  bool old = false;      // an earlier output exists
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

std::vector<Fixture> Fixtures() {
  const Bytes payload = RandomBytes(11, 120);
  return {
      {"Plain", "xx<data>QUJD</data>yy", "data", "41 42 43"},
      {"CrLfLinesAndSplitPad", "<data>\r\nQU\r\nJD\r\nRA=\r\n=\r\n</data>", "data", "41 42 43 44"},
      {"PadStopsDecoding", "<data>QUJDRA=\r\n=\r\nYWJj</data>", "data", "41 42 43 44"},
      {"UrlSafe", "<k>-_-_ /+/+</k>", "k", "FB FF BF FF EF FE"},
      {"StarTagMarkerOnlyAfterBlock", "<a x=1>QUJD</a> <a*>", "a*", "41 42 43 FD A6"},
      {"StarTagMarkerFirst", "<a*>QUJD</a*>", "a*", "41 42 43"},
      {"StarTagRestAfterLaterPrefix", "<ab x <ab cd>QUJD</ab*cd> <ab*cd>", "ab*cd", "41 42 43"},
      // The rest "x>" also ends inside the prefix "<x": it is looked for only after it.
      {"StarTagRestOverlapsPrefix", "<x>QUJD x>QUFB</x*x> <x*x>", "x*x", "41 41 41"},
      // Only the first "*" splits: the rest "x*y>" holds the second as it is.
      {"StarTagLaterStarIsLiteral", "<a>x*y>QUJD</a*x*y> <a*x*y>", "a*x*y", "41 42 43"},
      {"StarTagMarkerAbsent", "<a x=1>QUJD</a>", "a*", kAbsent},
      {"StarTagMarkerAbsentKeepsOutput", "<a x=1>QUJD</a>", "a*", Hex(kOld), true},
      {"EndMarkerThenMore", "<data>QUJD</data>RA==", "data", "41 42 43"},
      {"PartialEndAtInputEnd", "<data>QUJD</dat", "data", "41 42 43 FD D6 AD"},
      {"PartialEndAfterPad", "<data>QUJDRA==</dat", "data", "41 42 43 44"},
      {"PartialEndThenEnd", "<data>QUJD</da</data>", "data", "41 42 43 FD D6"},
      {"EndCandidateOverlaps", "<d>QUJD<</d>", "d", "41 42 43"},
      {"EndMarkerOverlapsItself", "<a</a>QUJD</a</a</a>", "a</a", "41 42 43 FD"},
      {"StartMarkerOverlapsItself", "<aa<aa>QUJD</aa>", "aa", "41 42 43"},
      {"StartMarkerWithBorder", "<a<a<a>QUJD</a<a>", "a<a", "41 42 43"},
      {"NoEndMarker", "<data>QUJD\r\nRA", "data", "41 42 43 44"},
      {"EmptyBlock", "<data></data>", "data", ""},
      {"EmptyBlockTruncates", "<data></data>", "data", "", true},
      {"MarkerAtInputEnd", "xx<data>", "data", ""},
      {"MarkerAfterLongText", Bytes(60, '.') + "<data>QUJD</data>", "data", "41 42 43"},
      {"NoStartMarker", "xxQUJDyy</data>", "data", kAbsent},
      {"NoStartMarkerKeepsOutput", "xx<dataQUJDyy", "data", Hex(kOld), true},
      {"EmptyInput", "", "data", kAbsent},
      {"EmptyInputKeepsOutput", "", "data", Hex(kOld), true},
      {"FirstBlockOnly", "<data>QUJD</data><data>YWJj</data>", "data", "41 42 43"},
      {"EndMarkerBeforeStartIgnored", "</data>x<data>QUJD</data>", "data", "41 42 43"},
      {"TagIsCaseSensitive", "<Data>QUJD</Data><data>YWJj</data>", "data", "61 62 63"},
      {"EmptyTag", "<<>QUJD</>", "", "41 42 43"},
      {"LongWrappedBlock", "head <blob>\r\n" + EncodeBase64(payload, false, 20, "\r\n") + "</blob> tail",
       "blob", Hex(payload)},
      {"LongUnpaddedBlockNoEnd", "<blob>" + EncodeBase64(payload.substr(1), true, 0, "", false), "blob",
       Hex(payload.substr(1))},
  };
}

class EngineFixtureTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(EngineFixtureTest, EveryChunkSizeAndKernelWritesWhatTheReferenceWrites) {
  const Fixture& f = GetParam();
  ScratchDir dir;
  ASSERT_EQ(Reference(dir, f.input, f.tag, f.old), f.expected) << "the fixture disagrees with the reference";
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  WriteFile(in, f.input);
  const std::vector<Base64Kernel> kernels = SupportedKernels();
  for (size_t chunk = 1; chunk <= f.input.size() + 1; ++chunk) {
    for (size_t k = 0; k < kernels.size(); ++k) {
      if (kFewerRuns && k != chunk % kernels.size()) continue;
      ExpectEngineWrites(in, f.tag, out, f.old, Chunked(chunk, kernels[k]), f.expected);
    }
  }
  EXPECT_EQ(ReadFile(in), f.input) << "the input is left as it was";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EngineFixtureTest, ::testing::ValuesIn(Fixtures()),
                         [](const auto& p) { return std::string(p.param.name); });

// Digits of both alphabets, broken by line ends and spaces now and then.
Bytes RandomDigits(Random& r, size_t count) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_";
  static const char* const kBreaks[] = {"\r\n", "\n", " ", "\t"};
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[r.Below(sizeof(kDigits) - 1)];
    if (r.OneIn(12)) out += kBreaks[r.Below(4)];
  }
  return out;
}

// One piece of a random input: digits, the markers whole or cut short, pads,
// the tag's prefix with attributes, or bytes that look like marker parts.
Bytes RandomPiece(Random& r, const std::string& tag) {
  const Bytes start = "<" + tag + ">", end = "</" + tag + ">";
  switch (r.Below(11)) {
    case 0:
    case 1:
    case 2:
      return RandomDigits(r, r.Below(24));
    case 3:
      return start;
    case 4:
      return end;
    case 5:
      return start.substr(0, r.Below(start.size()));
    case 6:
      return end.substr(0, r.Below(end.size()));
    case 7:
      return r.OneIn(2) ? "=" : "==";
    case 8:
      return "<" + tag.substr(0, tag.find('*')) + " x=1>";
    case 9:
      return "\r\n";
    default: {
      static const char kJunk[] = "<>/*=\r\n \0\xFF";
      Bytes junk;
      for (size_t n = 1 + r.Below(4); n > 0; --n) {
        junk += r.OneIn(4) ? static_cast<char>(r.Next()) : kJunk[r.Below(sizeof(kJunk) - 1)];
      }
      return junk;
    }
  }
}

Bytes RandomInput(Random& r, const std::string& tag) {
  Bytes input;
  for (size_t n = r.Below(14); n > 0; --n) {
    // Now and then a long run of digits, for the vector kernels' bulk paths.
    input += r.OneIn(20) ? RandomDigits(r, 100 + r.Below(2000)) : RandomPiece(r, tag);
  }
  return input;
}

size_t RandomChunkSize(Random& r) {
  static const size_t kLarge[] = {100, 1000, 4096, kChunkSize};
  return r.OneIn(5) ? kLarge[r.Below(4)] : 1 + r.Below(64);
}

Bytes Printable(const Bytes& bytes) {
  Bytes out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char* digits = "0123456789ABCDEF";
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

TEST(EngineRandom, WritesWhatTheReferenceWrites) {
  static const char* const kTags[] = {"data", "a", "a*", "d*x", "aa", "a<a", "", "*", "b**"};
  const std::vector<Base64Kernel> kernels = SupportedKernels();
  ScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  const uint32_t inputs = kFewerRuns ? 150 : 400;
  for (uint32_t seed = 1; seed <= inputs; ++seed) {
    Random r(seed);
    const std::string tag = kTags[r.Below(sizeof(kTags) / sizeof(kTags[0]))];
    const Bytes input = RandomInput(r, tag);
    const bool old = r.OneIn(4);
    const std::string expected = Reference(dir, input, tag, old);
    WriteFile(in, input);
    for (int run = 0; run < 2; ++run) {
      const ExtractOptions options = Chunked(RandomChunkSize(r), kernels[r.Below(kernels.size())]);
      SCOPED_TRACE("seed " + std::to_string(seed) + ", tag \"" + tag + "\", input \"" + Printable(input) +
                   "\"");
      ExpectEngineWrites(in, tag, out, old, options, expected);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// Inputs larger than a chunk, read at the size the plug-in uses: the bytes
// before the start marker are dropped as the reading goes.
TEST(EngineLarge, TextBeforeTheMarkerLongerThanAChunk) {
  const Bytes payload = RandomBytes(9, 3000);
  const Bytes head(2 * kChunkSize + 5, '.');
  ScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  WriteFile(in, head + "<data>" + EncodeBase64(payload, false, 76, "\r\n") + "</data>");
  EXPECT_EQ(Stream(in, "data", out, ExtractOptions()), ExtractResult::kWritten);
  EXPECT_TRUE(ReadFile(out) == payload);
  WriteFile(in, head);
  EXPECT_EQ(Stream(in, "data", dir / "none.bin", ExtractOptions()), ExtractResult::kNoStartMarker);
  EXPECT_FALSE(Exists(dir / "none.bin"));
}

// --- the report ---

// Where each marker and the block were, and what came out, at any chunk size.
TEST(EngineReport, SaysWhereTheMarkersAndTheBlockWereAndWhatCameOut) {
  const struct {
    const char* name;
    Bytes input;
    const char* tag;
    uint64_t startAt, prefixAt, restAt, blockAt, blockSize;
    bool endFound;
    uint64_t written;
    bool xml;
  } kCases[] = {
      // Without a "*" the rest is the whole start marker.
      {"Plain", "ab<data>\r\nQUJD\r\n</data>zz", "data", 2, kNoPosition, 2, 8, 8, true, 3, false},
      // The prefix "<a" first, then the rest ">", and the marker as written last.
      {"StarTag", "<a x=1>QUJD</a> <a*>", "a*", 16, 0, 6, 7, 13, false, 5, false},
      // An element: its start tag's "<", its text up to the end tag's "<".
      {"Element", "<r><!-- <app> --><app id='1'>QUJD</app></r>", "app", 17, kNoPosition, 17, 29, 4, true, 3,
       true},
      // An empty element is an empty block right after it.
      {"EmptyElement", "<r><app/><app>QUJD</app></r>", "app", 3, kNoPosition, 3, 9, 0, true, 0, true},
  };
  ScratchDir dir;
  for (const auto& c : kCases) {
    WriteFile(dir / "in.txt", c.input);
    for (size_t chunk : {size_t(1), size_t(3), size_t(5), kChunkSize}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      ExtractOptions options = Chunked(chunk);
      options.readToEnd = true;
      options.xml = c.xml;
      ExtractReport r;
      ASSERT_EQ(Stream(dir / "in.txt", c.tag, dir / "out.bin", options, r), ExtractResult::kWritten);
      EXPECT_EQ(r.startAt, c.startAt);
      EXPECT_EQ(r.prefixAt, c.prefixAt);
      EXPECT_EQ(r.restAt, c.restAt);
      EXPECT_EQ(r.blockAt, c.blockAt);
      EXPECT_EQ(r.blockSize, c.blockSize);
      EXPECT_EQ(r.endFound, c.endFound);
      EXPECT_EQ(r.written, c.written);
      EXPECT_EQ(r.inputSize, c.input.size());
    }
  }
}

// A kernel forced for the whole process reaches the engine's decoder, which
// asks for kAuto unless told otherwise.
class EngineKernelTest : public EveryKernelTest {};

TEST_P(EngineKernelTest, ForcedKernelDecodesTheBlock) {
  ASSERT_TRUE(ForceBase64Kernel(GetParam()));
  ScratchDir dir;
  const Bytes payload = RandomBytes(12, 5000);
  WriteFile(dir / "in.txt", "<data>" + EncodeBase64(payload, false, 76, "\r\n") + "</data>");
  ExtractReport r;
  ASSERT_EQ(Stream(dir / "in.txt", "data", dir / "out.bin", ExtractOptions(), r), ExtractResult::kWritten);
  EXPECT_EQ(r.decoder.kernel, GetParam());
  EXPECT_TRUE(ReadFile(dir / "out.bin") == payload);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EngineKernelTest, ::testing::ValuesIn(kEveryKernel), KernelName);

// --- strict: only a block as an encoder writes it ---

struct StrictCase {
  const char* name;
  Bytes input;
};

const StrictCase kNotWhole[] = {
    {"NoEndMarker", "<data>QUJD"},
    {"DigitsAfterPad", "<data>QUJDRA==QUJD</data>"},
    {"OneDigitAfterPad", "<data>QQ==Q</data>"},
    {"PadInFirstPlace", "<data>QUJD=QUJ</data>"},
    {"PadInSecondPlace", "<data>QUJDQ=JD</data>"},
    {"LoneDigitAtEnd", "<data>QUJDQ</data>"},
};

TEST(EngineStrict, RefusesABlockThatIsNotWholeAndLeavesNoOutput) {
  ScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  for (const StrictCase& c : kNotWhole) {
    WriteFile(in, c.input);
    for (size_t chunk : {size_t(1), kChunkSize}) {
      for (bool old : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk) +
                     (old ? ", earlier output" : ""));
        std::filesystem::remove(out);
        if (old) WriteFile(out, kOld);
        ExtractOptions options = Chunked(chunk);
        options.strict = true;
        EXPECT_EQ(Stream(in, "data", out, options), ExtractResult::kNotWhole);
        // The refused block never reaches the name: an earlier file keeps
        // its bytes, and no file appears where there was none.
        EXPECT_EQ(old ? ReadFile(out) : Bytes(Exists(out) ? "created" : "absent"), old ? kOld : "absent");
        // Tolerant, the same block is written.
        EXPECT_EQ(Stream(in, "data", out, Chunked(chunk)), ExtractResult::kWritten);
      }
    }
  }
}

TEST(EngineStrict, WritesAWholeBlock) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "<data>\r\nQUJD\r\nRA==\r\n</data>");
  for (size_t chunk : {size_t(1), kChunkSize}) {
    ExtractOptions options = Chunked(chunk);
    options.strict = true;
    EXPECT_EQ(Stream(dir / "in.txt", "data", dir / "out.bin", options), ExtractResult::kWritten);
    EXPECT_EQ(ReadFile(dir / "out.bin"), "ABCD");
  }
}

// --- the digest ---

TEST(EngineDigest, WritesOnlyBytesWithTheGivenDigest) {
  // SHA-256 of "ABC".
  const uint8_t kAbc[32] = {0xb5, 0xd4, 0x04, 0x5c, 0x3f, 0x46, 0x6f, 0xa9, 0x1f, 0xe2, 0xcc,
                            0x6a, 0xbe, 0x79, 0x23, 0x2a, 0x1a, 0x57, 0xcd, 0xf1, 0x04, 0xf7,
                            0xa2, 0x6e, 0x71, 0x6e, 0x0a, 0x1e, 0x27, 0x89, 0xdf, 0x78};
  ScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  WriteFile(in, "xx<data>QU\r\nJD</data>");
  for (size_t chunk : {size_t(1), kChunkSize}) {
    ExtractOptions options = Chunked(chunk);
    options.checkDigest = true;
    std::memcpy(options.digest, kAbc, sizeof kAbc);
    ExtractReport r;
    EXPECT_EQ(Stream(in, "data", out, options, r), ExtractResult::kWritten);
    EXPECT_EQ(ReadFile(out), "ABC");
    EXPECT_EQ(std::memcmp(r.digest, kAbc, sizeof kAbc), 0);

    options.digest[31] ^= 1;
    for (bool old : {false, true}) {
      std::filesystem::remove(out);
      if (old) WriteFile(out, kOld);
      EXPECT_EQ(Stream(in, "data", out, options), ExtractResult::kDigestMismatch);
      EXPECT_EQ(old ? ReadFile(out) : Bytes(Exists(out) ? "created" : "absent"), old ? kOld : "absent")
          << "chunk " << chunk;
    }
  }
}

// The digest covers every decoded piece in order, however its hashing is
// spread: with the SHA extensions and a reader thread (chunks of 64 KiB and
// up) each piece goes to the reader with the next read, and the last ones are
// hashed at the end, also when the block ends early and a read is still under
// way; without a thread, or with the portable code, at once. Each SHA-256
// kernel this CPU runs is forced in turn.
TEST(EngineDigest, CoversEveryPieceInOrder) {
  ScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  const Bytes payload = RandomBytes(17, (size_t(3) << 20) + 5);
  const Bytes text = "\r\n" + EncodeBase64(payload, false, 76, "\r\n");
  const Bytes afterBlock(size_t(5) << 20, '.');
  uint8_t expected[32];
  Sha256 sha;
  Sha256Init(sha);
  Sha256Update(sha, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  Sha256Final(sha, expected);
  struct Case {
    const char* name;
    Bytes input;
    const char* tag;
  };
  const Case cases[] = {
      {"block to the end", "<data>" + text + "</data>", "data"},
      {"text after the block", "<data>" + text + "</data>" + afterBlock, "data"},
      {"a \"*\" tag, read twice", "<d*ta>" + text + "</d*ta>" + afterBlock, "d*ta"},
  };
  std::vector<Sha256Kernel> kernels;
  for (Sha256Kernel k : {Sha256Kernel::kPortable, Sha256Kernel::kShaNi}) {
    if (IsSha256KernelSupported(k)) kernels.push_back(k);
  }
  for (const Case& c : cases) {
    WriteFile(in, c.input);
    for (size_t chunk : {size_t(4096), size_t(64) << 10, kChunkSize}) {
      for (Sha256Kernel kernel : kernels) {
        ASSERT_TRUE(ForceSha256Kernel(kernel));
        const std::string at =
            std::string(c.name) + ", chunk " + std::to_string(chunk) + ", " + Sha256KernelName(kernel);
        ExtractOptions options = Chunked(chunk);
        options.checkDigest = true;
        std::memcpy(options.digest, expected, sizeof expected);
        ExtractReport r;
        EXPECT_EQ(Stream(in, c.tag, out, options, r), ExtractResult::kWritten) << at;
        EXPECT_EQ(std::memcmp(r.digest, expected, sizeof expected), 0) << at;
        EXPECT_EQ(ReadFile(out), payload) << at;
      }
    }
  }
  ForceSha256Kernel(Sha256Kernel::kAuto);
}

// --- in place: the output is the input file ---

TEST(EngineInPlace, TheFileEndsUpHoldingTheDecodedBytes) {
  const Bytes payload = RandomBytes(5, 5000);
  const struct {
    Bytes input;
    const char* tag;
    Bytes expected;
  } kCases[] = {
      {"xx<data>\r\nQUJD\r\n</data>yy", "data", "ABC"},
      {"<a x=1>QUJD</a> <a*>", "a*", "ABC\xFD\xA6"},
      {"<data></data>", "data", ""},
      {RandomBytes(6, 100) + "<blob>\r\n" + EncodeBase64(payload, false, 76, "\r\n") + "</blob>", "blob",
       payload},
      {"xx<dat QUJD", "data", "xx<dat QUJD"},  // no start marker: untouched
  };
  ScratchDir dir;
  const std::string file = dir / "file.txt";
  for (const auto& c : kCases) {
    for (size_t chunk : {size_t(1), size_t(7), kChunkSize}) {
      WriteFile(file, c.input);
      Stream(file, c.tag, file, Chunked(chunk));
      EXPECT_TRUE(ReadFile(file) == c.expected) << "tag " << c.tag << ", chunk " << chunk;
    }
  }
}

// In place, a strict call or one with a digest reads the block through before
// it writes: a refusal then leaves the file, which is also the input, as it was.
TEST(EngineInPlace, ARefusalLeavesTheInputAsItWas) {
  const Bytes noEnd = "xx<data>\r\nQUJD\r\n";
  ScratchDir dir;
  const std::string file = dir / "file.txt";
  for (size_t chunk : {size_t(1), kChunkSize}) {
    WriteFile(file, noEnd);
    ExtractOptions strict = Chunked(chunk);
    strict.strict = true;
    EXPECT_EQ(Stream(file, "data", file, strict), ExtractResult::kNotWhole);
    EXPECT_EQ(ReadFile(file), noEnd) << "strict, chunk " << chunk;

    ExtractOptions digest = Chunked(chunk);
    digest.checkDigest = true;  // all zeros: never the digest of "ABC"
    EXPECT_EQ(Stream(file, "data", file, digest), ExtractResult::kDigestMismatch);
    EXPECT_EQ(ReadFile(file), noEnd) << "digest, chunk " << chunk;
  }
}

}  // namespace
}  // namespace oxtarn::test

namespace oxtarn::test {
namespace {

// An element's text through the XML scan at every chunk size: references,
// comments and CDATA split at every place, and, in UTF-16, code units and
// a surrogate pair split between reads.
TEST(EngineXml, EveryChunkSizeInUtf8AndUtf16) {
  ScratchDir dir;
  const std::string in = dir / "in.xml", out = dir / "out.bin";
  const Bytes xml =
      "<!-- <app> \xF0\x9F\x98\x80 --><r>&#13;&#x0D;<app id='a>b'>QU&#13;&#10;J<!-- x -->D&#x0D;&#13;"
      "&#13;&#13;&#0000000000013;&#x20;<![CDATA[R]]]]><![CDATA[A=]]>&#x3D;</app ></r>";
  const Bytes forms[] = {xml, Utf16WithMark(xml, false), Utf16WithMark(xml, true)};
  for (const Bytes& form : forms) {
    WriteFile(in, form);
    for (size_t chunk = 1; chunk <= form.size() + 1; ++chunk) {
      ExtractOptions options = Chunked(chunk);
      options.xml = true;
      ExpectEngineWrites(in, "app", out, false, options, Hex(Bytes("ABCD")));
      // "]]" before "]]>" is text: strict refuses it, not the markup.
      options.strict = true;
      ExtractReport report;
      EXPECT_EQ(Stream(in, "app", out, options, report), ExtractResult::kNotWhole) << chunk;
      // Offsets count the text as UTF-8, the mark left out.
      EXPECT_EQ(report.blockAt + report.decoder.foreignAt, xml.find("]]]]>")) << chunk;
    }
  }
}

TEST(EngineXml, StrictRefusalNamesTheFirstMarkupAtEveryChunkSize) {
  ScratchDir dir;
  const std::string in = dir / "in.xml", out = dir / "out.bin";
  struct Case {
    Bytes text;
    XmlRefusal refusal;
    const char* found;
  } cases[] = {
      {"<app>QUJD&#9;<b x='1'>RA==</b></app>", XmlRefusal::kChild, "<b"},
      {"<app>QUJD&amp;RA==</app>", XmlRefusal::kEntity, "&amp;"},
      // After references to white space passed in place, and one without ";".
      {"<app>QU&#13;&#13;JD&#9;&amp;RA==</app>", XmlRefusal::kEntity, "&amp;"},
      {"<app>QUJD&#10;&#13 RA==</app>", XmlRefusal::kReference, "&#13"},
      {"<app>QUJD&#10;&#12;RA==</app>", XmlRefusal::kReference, "&#12;"},
      {"<app>QUJD&#10;&#X0D;RA==</app>", XmlRefusal::kReference, "&#X0D;"},
      {"<app>QUJD&#10;&#00000000000013;</app>", XmlRefusal::kReference, "&#0000000000001"},
      {"<app>QUJD&#65;</app>", XmlRefusal::kReference, "&#65;"},
      {"<app>QUJD<?pi?></app>", XmlRefusal::kInstruction, "<?"},
      {"<app>QUJD</other></app>", XmlRefusal::kOtherEnd, "</other"},
  };
  for (const Case& c : cases) {
    WriteFile(in, c.text);
    for (size_t chunk = 1; chunk <= c.text.size(); ++chunk) {
      ExtractOptions options = Chunked(chunk);
      options.xml = options.strict = true;
      ExtractReport report;
      EXPECT_EQ(Stream(in, "app", out, options, report), ExtractResult::kNotWhole) << c.text;
      EXPECT_EQ(report.xml.refusal, c.refusal) << c.text;
      EXPECT_EQ(report.xml.refusalAt, c.text.find(c.found)) << c.text;
      EXPECT_EQ(std::string(report.xml.refusalText), c.found) << c.text;
      EXPECT_FALSE(Exists(out));
    }
  }
}

// The element a parser finds, past what the prolog may hide: comments,
// processing instructions and literals of an internal subset holding "]>",
// quotes or start tags; "->" in a comment; "<app/>". Where an entity could
// move the element, strict refuses before it and lenient takes the element
// as written. The start tag's and the block's places at every chunk size.
TEST(EngineXml, TheElementAParserFinds) {
  ScratchDir dir;
  const std::string in = dir / "in.xml", out = dir / "out.bin";
  struct Case {
    Bytes text;
    const char* element;                     // where the element taken starts in the text
    Bytes bytes;                             // what it holds, decoded
    XmlRefusal refusal = XmlRefusal::kNone;  // what strict refuses, before the element
    const char* found = "";
  } cases[] = {
      {"<!DOCTYPE r [<?pi ]> <app>QUJD</app> ?>]><r><app>REVG</app></r>", "<app>R", "DEF"},
      {"<!DOCTYPE r [<!-- don't -->]><r><app>REVG</app></r>", "<app>", "DEF"},
      {"<!DOCTYPE r SYSTEM \"r]>.dtd\" [ %pe; <!ATTLIST app n CDATA \"]>'\">"
       "<!NOTATION n SYSTEM \"]> <app>QUJD</app>\"> %pe; ]><r><app>REVG</app></r>",
       "<app>R", "DEF"},
      {"<!-- a -> <app>QUJD</app> --><r><app>REVG</app></r>", "<app>R", "DEF"},
      {"<r><app/><app>QUJD</app></r>", "<app/>", ""},
      // Passed up to what ends them: "??>", "--->", quotes of either kind, a "/" in one.
      {"<?pi a?b ?"
       "?><!-- a- --- ---><r x='>' y=\"'>/\"><app a='/'\n>REVG</app></r>",
       "<app a", "DEF"},
      {"<r><#1 &e; <app>QUJD</app>><app>REVG</app></r>", "<app>R", "DEF"},  // "<#" is no reference
      {"<r><app/>", "<app/>", ""},                                          // its end is the input's end
      {"<r>&amp;&lt;&gt;&quot;&apos;&#60;&#x3C;<x a='&e;'/>\n<app\n>REVG</app></r>", "<app\n", "DEF"},
      {"<!DOCTYPE r [<!ENTITY e \"<app>QUJD</app>\">]><r>&e;<app>REVG</app></r>", "<app>R", "DEF",
       XmlRefusal::kEntityDeclaration, "<!ENTITY"},
      {"<!DOCTYPE r [<!-- x --><!ENTITY % p \"]>\"> %p;]><r><app>REVG</app></r>", "<app>", "DEF",
       XmlRefusal::kEntityDeclaration, "<!ENTITY"},
      {"<!DOCTYPE r SYSTEM \"e.dtd\"><r>&amp;&#60;<x/>&e;<app>REVG</app></r>", "<app>", "DEF",
       XmlRefusal::kEntityBefore, "&e;"},
      {"<r>&e<app>REVG</app></r>", "<app>", "DEF", XmlRefusal::kEntityBefore, "&e"},
  };
  for (const Case& c : cases) {
    WriteFile(in, c.text);
    const size_t startAt = c.text.find(c.element);
    const size_t blockAt = c.text.find('>', startAt) + 1;
    for (size_t chunk = 1; chunk <= c.text.size(); chunk += kFewerRuns ? 5 : 1) {
      ExtractOptions options = Chunked(chunk);
      options.xml = true;
      ExpectEngineWrites(in, "app", out, false, options, Hex(c.bytes));
      options.strict = true;
      std::filesystem::remove(out);
      ExtractReport report;
      const bool refused = c.refusal != XmlRefusal::kNone;
      EXPECT_EQ(Stream(in, "app", out, options, report),
                refused ? ExtractResult::kNotWhole : ExtractResult::kWritten)
          << c.text << " " << chunk;
      EXPECT_EQ(StateOf(out), refused ? kAbsent : Hex(c.bytes)) << c.text;
      EXPECT_EQ(report.startAt, startAt) << c.text << " " << chunk;
      EXPECT_EQ(report.blockAt, blockAt) << c.text << " " << chunk;
      EXPECT_EQ(report.blockSize, c.bytes.empty() ? 0 : 4) << c.text << " " << chunk;
      EXPECT_EQ(report.xml.refusal, c.refusal) << c.text << " " << chunk;
      if (!refused) continue;
      EXPECT_EQ(report.xml.refusalAt, c.text.find(c.found)) << c.text;
      EXPECT_EQ(std::string(report.xml.refusalText), c.found) << c.text;
      EXPECT_EQ(report.foreignLine, 1u) << c.text;
      EXPECT_EQ(report.foreignColumn, c.text.find(c.found) + 1) << c.text;
    }
  }
}

}  // namespace
}  // namespace oxtarn::test
