// Several blocks of one input in one pass (ExtractEachStream, the engine, and
// oxtarn::ExtractEach, the plug-in's call): each block to its output, the
// input read once, all or none with old outputs in place, the input stripped
// of the blocks' content, every platform call made to fail in turn, and the
// installer's stack around the call.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/fault.h"
#include "engine/extract_each.h"
#include "plugin/export.h"
#include "support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace oxtarn::test {
namespace {

constexpr const char* kOld = "old bytes, to be kept";

struct Block {
  std::string tag;
  Bytes payload;
};

// The input: three blocks in the order c, a, b (over several chunks each),
// with text between them, the first two one after another; their Base64
// padded, or not.
struct Fixture {
  explicit Fixture(const ScratchDir& folder, bool pad = true) : dir(folder), in(folder / "config.xml") {
    blocks = {{"c", RandomBytes(3, 70001)}, {"a", RandomBytes(1, 3)}, {"b", RandomBytes(2, 200000)}};
    text = "<config>\n  <name>demo</name>\n";
    for (size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      text += "<" + b.tag + ">" + EncodeBase64(b.payload, i == 2, 76, "\r\n", pad) + "</" + b.tag + ">";
      if (i != 0) text += "\n  <!-- between -->\n";
    }
    text += "</config>\n";
    for (const Block& b : blocks) outputs[b.tag] = folder / (b.tag + ".bin");
  }

  // The pairs in the order a, b, c: not the order of the blocks.
  std::vector<EachPair> Pairs() {
    names.clear();
    for (const char* tag : {"a", "b", "c"}) names.push_back({Host(tag), Host(outputs[tag])});
    std::vector<EachPair> pairs(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      pairs[i].tag = AsHost(names[i].first);
      pairs[i].output = AsHost(names[i].second);
    }
    return pairs;
  }

  ExtractResult Run(std::vector<EachPair> pairs, EachOptions options, EachReport& report) {
    const HostString input = Host(in);
    return ExtractEachStream(AsHost(input), pairs.data(), pairs.size(), options, report);
  }

  void PlaceOld() {
    WriteFile(in, text);
    for (const auto& [tag, path] : outputs) WriteFile(path, kOld + tag);
  }

  // Every output holds its old bytes, the input is as written, and nothing
  // else lies in the folder.
  void ExpectUntouched() {
    EXPECT_EQ(ReadFile(in), text);
    for (const auto& [tag, path] : outputs) EXPECT_EQ(ReadFile(path), kOld + tag) << tag;
    EXPECT_EQ(Listing(dir / "").size(), outputs.size() + 1);
  }

  Bytes Payload(const std::string& tag) const {
    for (const Block& b : blocks) {
      if (b.tag == tag) return b.payload;
    }
    return "";
  }

  // The input without the blocks' content, cut by plain string search.
  Bytes Stripped() const {
    Bytes out = text;
    for (const Block& b : blocks) {
      const size_t from = out.find("<" + b.tag + ">") + b.tag.size() + 2;
      out.erase(from, out.find("</" + b.tag + ">", from) - from);
    }
    return out;
  }

  const ScratchDir& dir;
  std::string in;
  Bytes text;
  std::vector<Block> blocks;
  std::map<std::string, std::string> outputs;
  std::vector<std::pair<HostString, HostString>> names;
};

struct Reads {
  std::vector<uint64_t> done;
  static void Count(void* context, uint64_t done, uint64_t /*size*/, uint64_t /*inflated*/) {
    static_cast<Reads*>(context)->done.push_back(done);
  }
};

// Each block to its output, whatever the chunk size cuts through; the
// progress hook sees the bytes read grow in one pass, never past the input.
TEST(ExtractEachTest, EachBlockToItsOutputInOnePass) {
  for (size_t chunk : {size_t(1), size_t(5), size_t(4096), kChunkSize}) {
    ScratchDir dir;
    Fixture f(dir);
    f.PlaceOld();
    Reads reads;
    EachOptions options;
    options.common.strict = true;
    options.common.chunkSize = chunk;
    options.common.progress = Reads::Count;
    options.common.progressContext = &reads;
    EachReport report;
    ASSERT_EQ(f.Run(f.Pairs(), options, report), ExtractResult::kWritten) << chunk;
    for (const Block& b : f.blocks) EXPECT_EQ(ReadFile(f.outputs[b.tag]), b.payload) << b.tag << " " << chunk;
    ASSERT_FALSE(reads.done.empty());
    for (size_t i = 1; i < reads.done.size(); ++i) ASSERT_GE(reads.done[i], reads.done[i - 1]) << chunk;
    EXPECT_LE(reads.done.back(), f.text.size());
    EXPECT_EQ(report.inputRead, reads.done.back());
    EXPECT_EQ(ReadFile(f.in), f.text);
    EXPECT_EQ(Listing(dir / "").size(), 4u);
  }
}

// Standard input is read as a stream, in one pass: a pipe cannot be read
// twice.
#if !defined(_WIN32)
TEST(ExtractEachTest, ReadsAPipeOnce) {
  ScratchDir dir;
  Fixture f(dir);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int saved = dup(0);
  dup2(ends[0], 0);
  close(ends[0]);
  std::thread writer([&] {
    for (size_t at = 0; at < f.text.size();) {
      const ssize_t put = write(ends[1], f.text.data() + at, f.text.size() - at);
      if (put <= 0) break;
      at += static_cast<size_t>(put);
    }
    close(ends[1]);
  });
  std::vector<EachPair> pairs = f.Pairs();
  EachReport report;
  const HostString con = Host("CON");
  const ExtractResult result =
      ExtractEachStream(AsHost(con), pairs.data(), pairs.size(), EachOptions(), report);
  writer.join();
  dup2(saved, 0);
  close(saved);
  ASSERT_EQ(result, ExtractResult::kWritten);
  for (const Block& b : f.blocks) EXPECT_EQ(ReadFile(f.outputs[b.tag]), b.payload);
  EXPECT_LE(report.inputRead, f.text.size());
}
#endif

struct Damage {
  const char* name;
  const char* tag;  // the pair that fails
  ExtractResult result;
  const char* words;  // in the result line
};

// None is put in place unless all are good: a damaged last block, a wrong
// digest on the second pair, a missing block, a block cut off at the end.
TEST(ExtractEachTest, AllOrNone) {
  const Damage cases[] = {
      {"last block damaged", "b", ExtractResult::kNotWhole, "damaged: markup"},
      {"digest wrong on the second pair", "b", ExtractResult::kDigestMismatch, "digest: "},
      {"a block missing", "d", ExtractResult::kNoStartMarker, "no-block: no \"<d>\""},
      {"no end marker", "b", ExtractResult::kNotWhole, "damaged: no \"</b>\""},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    ScratchDir dir;
    Fixture f(dir);
    const std::string name = d.name;
    if (name == "last block damaged") f.text.insert(f.text.find("</b>") - 10, "<i/>");
    if (name == "no end marker") f.text.erase(f.text.find("</b>"), 4);
    f.PlaceOld();
    std::vector<EachPair> pairs = f.Pairs();
    HostString extraTag = Host("d"), extraOut = Host(dir / "d.bin");
    if (name == "a block missing") pairs.push_back({AsHost(extraTag), AsHost(extraOut)});
    if (name == "digest wrong on the second pair") {
      pairs[1].checkDigest = true;
      const std::string hex = Sha256Hex("x");
      ASSERT_TRUE(ParseSha256Hex(View<char>(hex.data(), hex.size()), pairs[1].digest));
    }
    EachOptions options;
    options.common.strict = true;
    options.strip = true;
    EachReport report;
    EXPECT_EQ(f.Run(pairs, options, report), d.result);
    f.ExpectUntouched();
    EXPECT_FALSE(Exists(dir / "d.bin"));
    ASSERT_NE(report.failedPair, kNoPair);
    EXPECT_EQ(report.failedPair, name == "a block missing" ? 3u : 1u);
    HostChar line[1024];
    const HostString input = Host(f.in);
    const size_t n = DescribeEachFailure(options, report, AsHost(input), pairs.data(), line, 1024);
    const std::string text(line, line + n);
    EXPECT_NE(text.find(d.words), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("<") + d.tag + ">"), std::string::npos) << text;
    EXPECT_EQ(report.committed, 0u);
  }
}

#if defined(_WIN32)
// An output another program holds open without delete sharing (pairs in the
// order a, b, c; c held): past the retries it is in use, a and b already in
// place, c's old bytes kept and no temporary file left; with rebootOk the
// new c waits beside the old one for the next start and the call succeeds.
TEST(ExtractEachTest, AnOutputInUse) {
  for (const bool rebootOk : {false, true}) {
    SCOPED_TRACE(rebootOk ? "rebootOk" : "without rebootOk");
    ScratchDir dir;
    Fixture f(dir);
    f.PlaceOld();
    const HANDLE holder = CreateFileA(f.outputs["c"].c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EachOptions options;
    options.common.rebootOk = rebootOk;
    EachReport report;
    const ExtractResult result = f.Run(f.Pairs(), options, report);
    CloseHandle(holder);
    EXPECT_EQ(ReadFile(f.outputs["a"]), f.Payload("a"));
    EXPECT_EQ(ReadFile(f.outputs["b"]), f.Payload("b"));
    EXPECT_EQ(ReadFile(f.outputs["c"]), kOld + std::string("c"));
    if (rebootOk) {
      EXPECT_EQ(result, ExtractResult::kWritten);
      EXPECT_TRUE(report.atReboot);
      EXPECT_EQ(Listing(dir / "").size(), f.outputs.size() + 2) << "the new c beside the old one";
    } else {
      EXPECT_EQ(result, ExtractResult::kOutputInUse);
      EXPECT_FALSE(report.atReboot);
      EXPECT_EQ(report.committed, 2u);
      EXPECT_EQ(Listing(dir / "").size(), f.outputs.size() + 1);
    }
  }
}
#endif

// A digest given per pair is checked for that pair, and the right one passes.
TEST(ExtractEachTest, DigestPerPair) {
  ScratchDir dir;
  Fixture f(dir);
  f.PlaceOld();
  std::vector<EachPair> pairs = f.Pairs();
  const std::string hex = Sha256Hex(f.Payload("b"));
  pairs[1].checkDigest = true;
  ASSERT_TRUE(ParseSha256Hex(View<char>(hex.data(), hex.size()), pairs[1].digest));
  EachReport report;
  EXPECT_EQ(f.Run(pairs, EachOptions(), report), ExtractResult::kWritten);
  EXPECT_EQ(ReadFile(f.outputs["b"]), f.Payload("b"));
}

// /STRIP: the input keeps everything but the blocks' content, markers and
// all, compared with a cut made by plain string search.
TEST(ExtractEachTest, StripsTheInputAfterSuccess) {
  for (size_t chunk : {size_t(3), kChunkSize}) {
    ScratchDir dir;
    Fixture f(dir);
    f.PlaceOld();
    EachOptions options;
    options.common.strict = true;
    options.common.chunkSize = chunk;
    options.strip = true;
    EachReport report;
    ASSERT_EQ(f.Run(f.Pairs(), options, report), ExtractResult::kWritten);
    EXPECT_EQ(ReadFile(f.in), f.Stripped());
    EXPECT_NE(f.Stripped().find("<c></c><a></a>"), std::string::npos) << "the fixture's adjacent blocks";
    for (const Block& b : f.blocks) EXPECT_EQ(ReadFile(f.outputs[b.tag]), b.payload);
    EXPECT_EQ(Listing(dir / "").size(), 4u);
  }
}

// Elements and UTF-16 texts: with xml each tag is an element (attributes,
// comments, CDATA and white-space references inside it), and either way a
// UTF-16 input is read as such and stripped in UTF-16, its mark kept. The
// expected text is cut by plain string search, then encoded.
TEST(ExtractEachTest, ElementsAndUtf16TextsStripInTheirOwnForm) {
  struct Form {
    bool xml;
    int utf16;  // 0: bytes, 1: little-endian, 2: big-endian
  };
  for (const Form form : {Form{false, 1}, Form{true, 0}, Form{true, 2}}) {
    for (const size_t chunk : {size_t(1), size_t(7), size_t(64) << 10}) {
      SCOPED_TRACE(std::to_string(form.xml) + " utf16=" + std::to_string(form.utf16) + " chunk " +
                   std::to_string(chunk));
      ScratchDir dir;
      Fixture f(dir);
      Bytes text = "\xF0\x9F\x98\x80<config>\n";
      Bytes stripped = text;
      for (const Block& b : f.blocks) {
        const Bytes base64 = EncodeBase64(b.payload, false, 76, "\r\n");
        const Bytes open = form.xml ? "<" + b.tag + " id=\"" + b.tag + "\">" : "<" + b.tag + ">";
        const Bytes close = form.xml ? "</" + b.tag + " >" : "</" + b.tag + ">";
        const size_t third = base64.size() / 3;
        const Bytes content = form.xml ? "<!-- <a> -->" + base64.substr(0, third) + "<![CDATA[" +
                                             base64.substr(third, third) + "]]>&#13;&#10;" +
                                             base64.substr(2 * third)
                                       : base64;
        text += open + content + close + "\n";
        stripped += open + close + "\n";
      }
      text += "</config>\n";
      stripped += "</config>\n";
      if (form.utf16 != 0) {
        text = Utf16WithMark(text, form.utf16 == 2);
        stripped = Utf16WithMark(stripped, form.utf16 == 2);
      }
      f.text = text;
      f.PlaceOld();
      EachOptions options;
      options.common.strict = true;
      options.common.chunkSize = chunk;
      options.common.xml = form.xml;
      options.strip = true;
      EachReport report;
      ASSERT_EQ(f.Run(f.Pairs(), options, report), ExtractResult::kWritten);
      for (const Block& b : f.blocks) EXPECT_EQ(ReadFile(f.outputs[b.tag]), b.payload) << b.tag;
      EXPECT_EQ(ReadFile(f.in), stripped);
      EXPECT_EQ(Listing(dir / "").size(), 4u);
    }
  }
}

// An entity the prolog declares could hold any of the elements: strict
// refuses each, also one found after another element's end, where its scan
// began again; lenient takes the elements as written.
TEST(ExtractEachTest, WithXmlAnEntityDeclaredRefusesEveryElement) {
  ScratchDir dir;
  Fixture f(dir);
  f.text = "<!DOCTYPE r [<!ENTITY e \"<b>QUJD</b>\">]><r><a>QUJD</a><c>QUJD</c>&e;<b>REVG</b></r>";
  f.PlaceOld();
  EachOptions options;
  options.common.xml = options.common.strict = true;
  for (const size_t chunk : {size_t(1), size_t(64) << 10}) {
    options.common.chunkSize = chunk;
    EachReport report;
    ASSERT_EQ(f.Run(f.Pairs(), options, report), ExtractResult::kNotWhole) << chunk;
    EXPECT_EQ(report.failedPair, 0u);
    std::vector<EachPair> later = f.Pairs();
    std::swap(later[0], later[2]);  // c first, found after a's end
    ASSERT_EQ(f.Run(later, options, report), ExtractResult::kNotWhole) << chunk;
    EXPECT_EQ(report.failedPair, 0u);
    EXPECT_EQ(report.detail.xml.refusal, XmlRefusal::kEntityDeclaration) << chunk;
    EXPECT_EQ(report.detail.xml.refusalAt, f.text.find("<!ENTITY")) << chunk;
    f.ExpectUntouched();
  }
  options.common.strict = false;
  EachReport report;
  ASSERT_EQ(f.Run(f.Pairs(), options, report), ExtractResult::kWritten);
  EXPECT_EQ(ReadFile(f.outputs["b"]), "DEF");
}

// A digest on every pair, with chunks large enough for the reader thread,
// which hashes a block's pieces beside the reads while the next block
// begins in the same window. Without pads, blocks c and b end on a lone
// group, whose bytes the decoder gives only at the block's end, mid-window:
// into the buffer the reader may still be hashing, unless the engine waits.
TEST(ExtractEachTest, EveryDigestWhileTheReaderRuns) {
  for (const bool pad : {true, false}) {
    SCOPED_TRACE(pad ? "padded" : "unpadded");
    ScratchDir dir;
    Fixture f(dir, pad);
    f.PlaceOld();
    std::vector<EachPair> pairs = f.Pairs();
    const char* order[] = {"a", "b", "c"};
    for (size_t i = 0; i < pairs.size(); ++i) {
      const std::string hex = Sha256Hex(f.Payload(order[i]));
      pairs[i].checkDigest = true;
      ASSERT_TRUE(ParseSha256Hex(View<char>(hex.data(), hex.size()), pairs[i].digest));
    }
    EachOptions options;
    options.common.chunkSize = size_t(64) << 10;
    EachReport report;
    ASSERT_EQ(f.Run(pairs, options, report), ExtractResult::kWritten);
    for (const char* tag : order) EXPECT_EQ(ReadFile(f.outputs[tag]), f.Payload(tag));
    pairs[2].digest[31] ^= 1;
    EXPECT_EQ(f.Run(pairs, options, report), ExtractResult::kDigestMismatch);
    EXPECT_EQ(report.failedPair, 2u);
  }
}

// Blocks are taken one after another: a block inside another's content is
// that content. Strict refuses the outer block; lenient writes it and then
// finds no inner block of its own.
TEST(ExtractEachTest, ABlockInsideAnotherIsItsContent) {
  ScratchDir dir;
  const std::string in = dir / "in.txt";
  WriteFile(in, "<a>QUJD<b>REVG</b>R0hJ</a><b>SktM</b>");
  const HostString input = Host(in), a = Host("a"), b = Host("b"), outA = Host(dir / "a"),
                   outB = Host(dir / "b");
  const std::vector<EachPair> pairs = {{AsHost(a), AsHost(outA)}, {AsHost(b), AsHost(outB)}};
  EachOptions options;
  options.common.strict = true;
  EachReport report;
  EXPECT_EQ(ExtractEachStream(AsHost(input), pairs.data(), 2, options, report), ExtractResult::kNotWhole);
  EXPECT_EQ(report.failedPair, 0u);
  options.common.strict = false;
  EXPECT_EQ(ExtractEachStream(AsHost(input), pairs.data(), 2, options, report), ExtractResult::kWritten);
  EXPECT_EQ(ReadFile(dir / "b"), "JKL");
}

struct StripCase {
  const char* name;
  bool xml;
  Bytes text;
  ExtractResult result;
  Bytes stripped;  // the input after the call
  Bytes a, b;      // the outputs after it (kAbsent: none)
};

// The strip removes only what lies between a start and an end marker. A
// block the input's end cuts short (lenient, by bytes or as an element) is
// refused with the input and every output untouched; an empty element is a
// block of nothing, and the text after it stays.
TEST(ExtractEachTest, AStripTakesOnlyWhatLiesBetweenTwoMarkers) {
  const Bytes cutShort = "<r>\n<a>QUJD</a>\n<b>REVG\n<keep>important config</keep>\n</r>\n";
  const Bytes elementCutShort = "<r><a>QUJD</a><b>REVG<!-- </a> --></r>\n<keep>important config</keep>\n";
  const Bytes emptyElement = "<r><a/><b>REVG</b><keep>important config</keep></r>\n";
  const StripCase cases[] = {
      {"no end marker", false, cutShort, ExtractResult::kNotWhole, cutShort, kAbsent, kAbsent},
      {"no end tag", true, elementCutShort, ExtractResult::kNotWhole, elementCutShort, kAbsent, kAbsent},
      {"an empty element", true, emptyElement, ExtractResult::kWritten,
       "<r><a/><b></b><keep>important config</keep></r>\n", "", "DEF"},
  };
  for (const StripCase& c : cases) {
    for (const size_t chunk : {size_t(1), kChunkSize}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      ScratchDir dir;
      const std::string in = dir / "in.txt";
      WriteFile(in, c.text);
      const HostString input = Host(in), a = Host("a"), b = Host("b"), outA = Host(dir / "a.bin"),
                       outB = Host(dir / "b.bin");
      const std::vector<EachPair> pairs = {{AsHost(a), AsHost(outA)}, {AsHost(b), AsHost(outB)}};
      EachOptions options;
      options.common.xml = c.xml;
      options.common.chunkSize = chunk;
      options.strip = true;
      EachReport report;
      EXPECT_EQ(ExtractEachStream(AsHost(input), pairs.data(), 2, options, report), c.result);
      EXPECT_EQ(ReadFile(in), c.stripped);
      EXPECT_EQ(OutputOf(dir / "a.bin"), c.a);
      EXPECT_EQ(OutputOf(dir / "b.bin"), c.b);
      if (c.result == ExtractResult::kWritten) {
        EXPECT_EQ(report.detail.blockSize, 0u) << "the first pair's block, an empty element";
        continue;
      }
      EXPECT_EQ(Listing(dir / "").size(), 1u);
      HostChar line[1024];
      const std::string text(
          line, line + DescribeEachFailure(options, report, AsHost(input), pairs.data(), line, 1024));
      EXPECT_EQ(text.rfind("damaged: no \"</b>\" after \"<b>\"", 0), 0u) << text;
    }
  }
}

// UTF-16 code units as bytes in either order, lone surrogates as given.
Bytes Units(const std::u16string& units, bool bigEndian) {
  Bytes out;
  for (const char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

// The strip of a UTF-16 input keeps every byte outside the blocks' content as
// it was: the mark, characters of one to four UTF-8 bytes before the blocks
// (which shift the offsets the cut counts), lone surrogates and an odd last
// byte, whatever the chunks cut through.
TEST(ExtractEachTest, AUtf16StripKeepsEveryByteOutsideTheBlocks) {
  for (const bool big : {false, true}) {
    const Bytes mark = big ? "\xFE\xFF" : "\xFF\xFE";
    const Bytes before = mark + Units(u"<r>\u00E9\u20AC\U0001F600", big) +
                         Units(std::u16string(1, 0xD800), big) + Units(u"<a>", big);
    const Bytes contentA = Units(u"QUJD", big);
    const Bytes between = Units(u"</a>", big) + Units(std::u16string(1, 0xDC00), big) +
                          Units(std::u16string(1, 0xD83D), big) + Units(u"\n<b>", big);
    const Bytes contentB = Units(u"RE", big) + Units(std::u16string(1, 0xDBFF), big) + Units(u"VG", big);
    const Bytes after = Units(u"</b>\n</r>", big) + Units(std::u16string(1, 0xD800), big) + "x";
    for (const size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64) << 10}) {
      SCOPED_TRACE(std::string(big ? "big-endian" : "little-endian") + ", chunk " + std::to_string(chunk));
      ScratchDir dir;
      const std::string in = dir / "in.txt";
      WriteFile(in, before + contentA + between + contentB + after);
      const HostString input = Host(in), a = Host("a"), b = Host("b"), outA = Host(dir / "a.bin"),
                       outB = Host(dir / "b.bin");
      const std::vector<EachPair> pairs = {{AsHost(a), AsHost(outA)}, {AsHost(b), AsHost(outB)}};
      EachOptions options;
      options.common.chunkSize = chunk;
      options.strip = true;
      EachReport report;
      ASSERT_EQ(ExtractEachStream(AsHost(input), pairs.data(), 2, options, report), ExtractResult::kWritten);
      EXPECT_EQ(ReadFile(dir / "a.bin"), "ABC");
      EXPECT_EQ(ReadFile(dir / "b.bin"), "DEF");
      EXPECT_EQ(Hex(ReadFile(in)), Hex(before + between + after));
    }
  }
}

// Every platform call of a stripping run made to fail in turn: whatever
// fails, no temporary file stays, no handle is left open, and each name holds
// its old or its new bytes. Outputs are put in place in order, so those
// before a failed swap are new and the report counts them; the stripped
// input comes last.
TEST(ExtractEachTest, EveryPlatformCallFailing) {
  ScratchDir dir;
  Fixture f(dir);
  EachOptions options;
  options.common.strict = true;
  options.common.chunkSize = 64 << 10;
  options.strip = true;
  const size_t handles = OpenHandleCount();
  bool sawPartWay = false;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    f.PlaceOld();
    std::vector<EachPair> pairs = f.Pairs();
    EachReport report;
    FailPlatformCall(n);
    const ExtractResult result = f.Run(pairs, options, report);
    const bool failedSomewhere = g_platformFaults.calls >= n;
    FailPlatformCall(0);
    EXPECT_EQ(OpenHandleCount(), handles);
    EXPECT_EQ(Listing(dir / "").size(), 4u);
    const char* order[] = {"a", "b", "c"};
    if (result == ExtractResult::kWritten) {
      for (const char* tag : order) EXPECT_EQ(ReadFile(f.outputs[tag]), f.Payload(tag));
      EXPECT_EQ(ReadFile(f.in), f.Stripped());
      if (!failedSomewhere) break;
      continue;
    }
    if (report.committed > 0 && report.committed < 3) {
      sawPartWay = true;
      // The result names what is already in place, and what failed.
      HostChar line[1024];
      const HostString input = Host(f.in);
      const std::string text(
          line, line + DescribeEachFailure(options, report, AsHost(input), pairs.data(), line, 1024));
      EXPECT_NE(text.find("; already replaced: \"" + f.outputs["a"] + "\""), std::string::npos) << text;
      EXPECT_NE(text.find("\"<" + std::string(order[report.committed]) + ">\""), std::string::npos) << text;
    }
    for (size_t i = 0; i < 3; ++i) {
      const Bytes expected = i < report.committed ? f.Payload(order[i]) : kOld + std::string(order[i]);
      EXPECT_EQ(ReadFile(f.outputs[order[i]]), expected) << order[i];
    }
    EXPECT_EQ(ReadFile(f.in), f.text);
    ASSERT_LT(n, 10000u);
  }
  EXPECT_TRUE(sawPartWay) << "no failure fell between two swaps";
}

struct UsageCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> pairs;  // tag, output
  bool strip;
  const char* input;
  EachUsage usage;
};

TEST(ExtractEachTest, WordsRefusedBeforeAnythingIsRead) {
  const UsageCase cases[] = {
      {"fine", {{"a", "a.bin"}, {"b", "b.bin"}}, true, "in.txt", EachUsage::kNone},
      {"no pairs", {}, false, "in.txt", EachUsage::kNoPairs},
      {"one output twice", {{"a", "out.bin"}, {"b", "out.bin"}}, false, "in.txt", EachUsage::kSameOutput},
      {"an output is the input",
       {{"a", "a.bin"}, {"b", "in.txt"}},
       false,
       "in.txt",
       EachUsage::kOutputIsInput},
      {"one tag twice", {{"a", "a.bin"}, {"a", "b.bin"}}, false, "in.txt", EachUsage::kSameTag},
      {"a star tag", {{"a*", "a.bin"}}, false, "in.txt", EachUsage::kStarTag},
      {"an empty tag", {{"", "a.bin"}}, false, "in.txt", EachUsage::kEmptyTag},
      {"stripping standard input", {{"a", "a.bin"}}, true, "con", EachUsage::kStripStandardInput},
  };
  for (const UsageCase& c : cases) {
    std::vector<HostString> texts;
    for (const auto& [tag, output] : c.pairs) {
      texts.push_back(Host(tag));
      texts.push_back(Host(output));
    }
    std::vector<EachPair> pairs(c.pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      pairs[i].tag = AsHost(texts[2 * i]);
      pairs[i].output = AsHost(texts[2 * i + 1]);
    }
    const HostString input = Host(c.input);
    size_t first = 0, second = 0;
    EXPECT_EQ(CheckEachWords(AsHost(input), pairs.data(), pairs.size(), c.strip, first, second), c.usage)
        << c.name;
  }
  std::vector<EachPair> many(kMaxEachPairs + 1);
  size_t first = 0, second = 0;
  EXPECT_EQ(CheckEachWords(HostText(), many.data(), many.size(), false, first, second),
            EachUsage::kTooManyPairs);
  // The engine, given such words all the same, says so before it reads.
  for (const size_t count : {size_t(0), kMaxEachPairs + 1}) {
    EachReport report;
    const HostString input = Host("never-read.txt");
    EXPECT_EQ(ExtractEachStream(AsHost(input), many.data(), count, EachOptions(), report),
              ExtractResult::kUsage);
    HostChar line[256];
    const std::string text(
        line, line + DescribeEachFailure(EachOptions(), report, AsHost(input), many.data(), line, 256));
    EXPECT_EQ(text, "usage: from 1 to 16 TAG OUTPUT pairs in one call") << count;
  }
}

#if defined(_WIN32)
std::string Slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}
#endif

struct SpellingCase {
  const char* name;
  std::string input;
  std::vector<std::string> outputs;
  bool strip;
  EachUsage usage;
  size_t first, second;  // the outputs named, kNoPair for the input
};

// One file under two names: an output given again by another spelling or
// through a link, or the input given as an output, is refused before
// anything is read, and the line names both spellings as written. Another
// file of a like name passes.
TEST(ExtractEachTest, OneFileUnderTwoNames) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "sub");
  WriteFile(dir / "in.txt", "<a>QUJD</a><b>REVG</b>");
  WriteFile(dir / "o1", kOld);
#if defined(_WIN32)
  const std::string p = std::filesystem::path(dir / "").make_preferred().string(), s = "\\";
  ASSERT_TRUE(CreateHardLinkA((p + "hard-o1").c_str(), (p + "o1").c_str(), nullptr));
#else
  const std::string p = dir / "", s = "/";
  ASSERT_EQ(symlink("o1", (p + "link-o1").c_str()), 0);
  ASSERT_EQ(symlink("in.txt", (p + "link-in.txt").c_str()), 0);
  ASSERT_EQ(link((p + "o1").c_str(), (p + "hard-o1").c_str()), 0);
#endif
  const std::string in = p + "in.txt", full = std::filesystem::absolute(p + "o1").string();
  const SpellingCase cases[] = {
    {"dot", in, {p + "o1", p + "." + s + "o1"}, false, EachUsage::kSameOutput, 0, 1},
    {"dot, a name not yet taken", in, {p + "o2", p + "." + s + "o2"}, false, EachUsage::kSameOutput, 0, 1},
    {"dot dot",
     in,
     {p + "o1", p + "a.bin", p + "sub" + s + ".." + s + "o1"},
     false,
     EachUsage::kSameOutput,
     0,
     2},
    {"doubled separators",
     in,
     {p + "sub" + s + s + ".." + s + "o1", p + "o1"},
     false,
     EachUsage::kSameOutput,
     0,
     1},
    {"full path", in, {full, p + "o1"}, false, EachUsage::kSameOutput, 0, 1},
    {"hard link", in, {p + "o1", p + "hard-o1"}, false, EachUsage::kSameOutput, 0, 1},
    {"the input by another spelling",
     in,
     {p + "a.bin", p + "." + s + "in.txt"},
     true,
     EachUsage::kOutputIsInput,
     1,
     kNoPair},
    {"another file", in, {p + "o1", p + "sub" + s + "o1"}, false, EachUsage::kNone, kNoPair, kNoPair},
#if defined(_WIN32)
    {"letter case", in, {p + "o1", p + "O1"}, false, EachUsage::kSameOutput, 0, 1},
    {"the other separator", in, {p + "o1", Slashed(p + "o1")}, false, EachUsage::kSameOutput, 0, 1},
    {"the input in other letters", in, {p + "IN.TXT"}, true, EachUsage::kOutputIsInput, 0, kNoPair},
#else
    {"symbolic link", in, {p + "link-o1", p + "o1"}, false, EachUsage::kSameOutput, 0, 1},
    {"the input a link to an output",
     p + "link-in.txt",
     {p + "a.bin", in},
     true,
     EachUsage::kOutputIsInput,
     1,
     kNoPair},
#endif
  };
  for (const SpellingCase& c : cases) {
    std::vector<HostString> names;
    for (const std::string& output : c.outputs) names.push_back(Host(output));
    const HostString tags[] = {Host("a"), Host("b"), Host("c")};
    std::vector<EachPair> pairs(names.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      pairs[i].tag = AsHost(tags[i]);
      pairs[i].output = AsHost(names[i]);
    }
    const HostString input = Host(c.input);
    size_t first = 0, second = 0;
    const EachUsage usage = CheckEachWords(AsHost(input), pairs.data(), pairs.size(), c.strip, first, second);
    EXPECT_EQ(usage, c.usage) << c.name;
    if (usage != c.usage || usage == EachUsage::kNone) continue;
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(second, c.second) << c.name;
    if (first != c.first || second != c.second) continue;
    HostChar line[2048];
    const size_t n = DescribeEachUsage(c.usage, AsHost(input), pairs.data(), first, second, line, 2048);
    const std::string text(line, line + n);
    const std::string one = "\"" + c.outputs[c.first] + "\"";
    const std::string other = "\"" + (c.second == kNoPair ? c.input : c.outputs[c.second]) + "\"";
    EXPECT_EQ(text.rfind("usage: ", 0), 0u) << text;
    EXPECT_NE(text.find(one), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(other), std::string::npos) << c.name << ": " << text;
  }
  EXPECT_EQ(ReadFile(p + "o1"), kOld);
  EXPECT_EQ(ReadFile(in), "<a>QUJD</a><b>REVG</b>");
  EXPECT_FALSE(Exists(p + "o2"));
  EXPECT_FALSE(Exists(p + "a.bin"));
}

// --- the plug-in's call, on an installer's stack ---

class Installer {
 public:
  Installer() {
    flags_.plugin_api_version = kPluginApiVersion242;
    extra_.exec_flags = &flags_;
  }
  // The script's own value first, then the call's words, the first on top.
  void Call(const std::vector<std::string>& words) {
    stack_.Push(Host("script's own"));
    for (auto w = words.rbegin(); w != words.rend(); ++w) stack_.Push(Host(*w));
    ExtractEach(nullptr, stack_.stringSize(), nullptr, stack_.cell(), &extra_);
  }
  std::string Pop() {
    HostStackEntry* top = *stack_.cell();
    if (top == nullptr) return "<empty stack>";
    Buffer<HostChar> text;
    InitHostContext(nullptr, stack_.stringSize(), nullptr, stack_.cell());
    PopHostString(text);
    return std::string(text.data(), text.data() + text.size());
  }
  HostStack& stack() { return stack_; }
  int errorFlag() const { return flags_.exec_error; }

 private:
  HostStack stack_;
  ExecFlags flags_ = {};
  ExtraParameters extra_ = {};
};

// What the call leaves on the stack: its result above the script's value, on
// success and failure; without /END nothing of the script's is taken.
TEST(ExtractEachExportTest, TheStackAroundTheCall) {
  ScratchDir dir;
  Fixture f(dir);
  f.PlaceOld();
  const std::string a = f.outputs["a"], b = f.outputs["b"], c = f.outputs["c"];
  {
    Installer installer;
    installer.Call({"/STRIP", "/xml", "/REBOOTOK", f.in, "c", c, "/SHA256=" + Sha256Hex(f.Payload("a")), "a",
                    a, "b", b, "/END"});
    EXPECT_EQ(installer.Pop(), "ok");
    EXPECT_EQ(installer.Pop(), "script's own");
    EXPECT_EQ(installer.errorFlag(), 0);
    EXPECT_EQ(ReadFile(a), f.Payload("a"));
    EXPECT_EQ(ReadFile(f.in), f.Stripped());
  }
  f.PlaceOld();
  {
    Installer installer;
    installer.Call({"/STRIP", f.in, "a", a, "/sha256=" + Sha256Hex("x"), "b", b, "/end"});
    const std::string result = installer.Pop();
    EXPECT_EQ(result.rfind("error: digest: ", 0), 0u) << result;
    EXPECT_NE(result.find("\"<b>\""), std::string::npos) << result;
    EXPECT_EQ(installer.Pop(), "script's own");
    EXPECT_EQ(installer.errorFlag(), 1);
    f.ExpectUntouched();
  }
  {
    Installer installer;
    installer.Call({f.in, "a", a});
    EXPECT_EQ(installer.Pop(), "error: usage: no /END: nothing taken off the stack");
    EXPECT_EQ(installer.Pop(), f.in);
    EXPECT_EQ(installer.Pop(), "a");
    EXPECT_EQ(installer.Pop(), a);
    EXPECT_EQ(installer.Pop(), "script's own");
    EXPECT_EQ(installer.errorFlag(), 1);
    f.ExpectUntouched();
  }
}

// Words refused: each takes exactly its words through /END and names why.
TEST(ExtractEachExportTest, UsageErrors) {
  ScratchDir dir;
  Fixture f(dir);
  f.PlaceOld();
  const std::string a = f.outputs["a"];
  const std::string digest = Sha256Hex(f.Payload("a"));
  std::vector<std::string> tooMany = {f.in};  // 18 pairs, each with its digest
  for (int i = 0; i <= 17; ++i) {
    tooMany.insert(tooMany.end(), {"/SHA256=" + digest, "t" + std::to_string(i), a + std::to_string(i)});
  }
  tooMany.push_back("/END");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/BOGUS", f.in, "a", a, "/END"}, "error: usage: unknown option \"/BOGUS\""},
      {{f.in, "a", "/END"}, "error: usage: a TAG without its OUTPUT"},
      {{f.in, "/STRIP", "a", a, "/END"}, "error: usage: unknown option \"/STRIP\""},
      {{"/SHA256=12", f.in, "/SHA256=12", "a", a, "/END"}, "error: usage: unknown option \"/SHA256=12\""},
      {{f.in, "/SHA256=12", "a", a, "/END"}, "error: usage: malformed option \"/SHA256=12\""},
      {{"/END"}, "error: usage: expects INPUT TAG OUTPUT... /END"},
      {{f.in, "a", a, "b", a, "/END"},
       "error: usage: the outputs \"" + a + "\" and \"" + a + "\" are one file"},
      {{f.in, "a", f.in, "/END"}, "error: usage: the output \"" + f.in + "\" is the input \"" + f.in + "\""},
      {{"/STRIP", "CON", "a", a, "/END"}, "error: usage: standard input cannot be stripped"},
      {{f.in, "/SHA256=" + digest, "/SHA256=" + digest, "a", a, "/END"},
       "error: usage: unknown option \"/SHA256="},
      {{f.in, "a", a, "/SHA256=" + digest, "/END"}, "error: usage: a TAG without its OUTPUT"},
      {tooMany, "error: usage: at most 16 TAG OUTPUT pairs in one call"},
  };
  for (const auto& [words, expected] : cases) {
    Installer installer;
    installer.Call(words);
    const std::string result = installer.Pop();
    EXPECT_EQ(result.rfind(expected, 0), 0u) << result;
    EXPECT_EQ(installer.Pop(), "script's own") << expected;
    EXPECT_EQ(installer.errorFlag(), 1);
  }
  f.ExpectUntouched();
}

// /INFLATE and /INFLATE=RAW are a pair's own words, with its /SHA256= of the
// inflated bytes, each once; before INPUT they belong to no pair.
TEST(ExtractEachExportTest, InflateIsAPairsWord) {
  ScratchDir dir;
  const std::string in = dir / "in.txt", g = dir / "g.bin", r = dir / "r.bin", p = dir / "p.bin";
  WriteFile(in, "<p>QUJD</p><g>H4sIAAAAAAACA3N0cgYASAODowMAAAA=</g><r>c3RyBgA=</r>");
  {
    Installer installer;
    installer.Call(
        {in, "/SHA256=" + Sha256Hex("ABC"), "/INFLATE", "g", g, "/inflate=raw", "r", r, "p", p, "/END"});
    EXPECT_EQ(installer.Pop(), "ok");
    EXPECT_EQ(ReadFile(g), "ABC");
    EXPECT_EQ(ReadFile(r), "ABC");
    EXPECT_EQ(ReadFile(p), "ABC");
  }
  const std::vector<std::string> refused[] = {
      {in, "/INFLATE", "/INFLATE", "g", g, "/END"},
      {"/INFLATE", in, "g", g, "/END"},
  };
  for (const auto& words : refused) {
    Installer installer;
    installer.Call(words);
    EXPECT_EQ(installer.Pop().rfind("error: usage: unknown option \"/INFLATE\"", 0), 0u);
  }
}

}  // namespace
}  // namespace oxtarn::test
