// oxtarn pack as an author runs it: payloads across the pieces it reads, a
// block put into an existing text, and files left whole when writing fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_tool.h"
#include "support.h"

namespace oxtarn::test {
namespace {

// What pack reads at a time; sizes around it cross from one piece to the next.
constexpr size_t kChunk = 768 * 1024;

// --- payloads across the pieces pack reads ---

TEST(PackStream, RoundTripsPayloadsAroundThePieceSizeInEveryLayout) {
  ScratchDir dir;
  const std::string in = dir / "payload.bin", text = dir / "packed.txt", out = dir / "out.bin";
  // Sizes one below, at, and just above the piece size, plus two pieces and five bytes. kChunk is
  // 786432, a multiple of 3, so a piece border never splits a three-byte group. The tails of 2, 0
  // and 1 bytes make the block end with one "=", no padding, or two "=".
  const size_t sizes[] = {kChunk - 1, kChunk, kChunk + 1, kChunk + 2, 2 * kChunk + 5};
  // One way of laying out the base64 text. Widths 1 and 76 are multiples of four characters, 77
  // and 4095 are not, and 0 is tried as well.
  struct Layout {
    size_t width;
    bool urlSafe, lf;
  } layouts[] = {
      {0, false, false}, {1, true, true}, {76, false, true}, {77, true, false}, {4095, false, false}};
  // The seed grows with each size, so each size gets its own random bytes, and every layout of
  // that size encodes the same payload.
  uint32_t seed = 40;
  for (size_t size : sizes) {
    const Bytes payload = RandomBytes(seed++, size);
    WriteFile(in, payload);
    for (const Layout& layout : layouts) {
      SCOPED_TRACE("size " + std::to_string(size) + " width " + std::to_string(layout.width) +
                   (layout.urlSafe ? " url-safe" : "") + (layout.lf ? " LF" : " CR LF"));
      // The options follow FILE here, so pack is shown to accept them after the operand.
      std::vector<std::string> args = {"pack", "-t", "blob", "--width", std::to_string(layout.width),
                                       "-o",   text, in};
      if (layout.urlSafe) args.push_back("--url-safe");
      if (layout.lf) args.push_back("--lf");
      const ToolRun pack = RunTool(dir, args);
      ASSERT_EQ(pack.status, 0) << pack.err;
      // EXPECT_TRUE on a comparison keeps a failure from printing both megabyte-long values.
      EXPECT_TRUE(ReadFile(text) ==
                  ExpectedBlock(payload, "blob", layout.urlSafe, layout.width, layout.lf ? "\n" : "\r\n"));
      // Removing the output first means a file left by the previous layout cannot pass for this
      // round's result.
      std::filesystem::remove(out);
      const ToolRun extract = RunTool(dir, {"extract", text, "blob", out});
      ASSERT_EQ(extract.status, 0) << extract.err;
      EXPECT_TRUE(ReadFile(out) == payload);
    }
  }
  // After about twenty-five pack and extract runs, only the three named files remain, with no
  // temporary or leftover file beside them.
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"payload.bin", "packed.txt", "out.bin"}));
}

// "-" as FILE reads standard input, fed here from the file, and the block must equal the one the
// file itself gives. With 2 × kChunk + 1 bytes, the input crosses two piece borders.
TEST(PackStream, StandardInputGivesTheSameBlockAsTheFile) {
  ScratchDir dir;
  const Bytes payload = RandomBytes(5, 2 * kChunk + 1);
  WriteFile(dir / "in.bin", payload);
  RunOptions piped;
  piped.stdinPath = dir / "in.bin";
  const ToolRun run = RunTool(dir, {"pack", "--width", "61", "-"}, piped);
  ASSERT_EQ(run.status, 0) << run.err;
  // With no -o, the block goes to standard output. The expectation uses tag "data", standard
  // base64 and CR LF, so those are what pack uses when not told otherwise.
  EXPECT_TRUE(run.out == ExpectedBlock(payload, "data", false, 61, "\r\n"));
}

// --- a compressed block ---

// What zlib's own gunzip makes of `stream`: every member, as gzip -d reads
// them; "?" for a stream it refuses.
Bytes Gunzip(const Bytes& stream) {
  // Zero-initialising the stream leaves zalloc, zfree and opaque null, which tells zlib to use its
  // own allocator.
  z_stream z{};
  // In zlib, a windowBits of 15 + 16 means a 32 KiB window that accepts only a gzip wrapper, not
  // raw or zlib data.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "?";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  Bytes out;
  int status = Z_OK;
  // Each round hands inflate a fresh 64 KiB window and keeps what it filled. Any status other than
  // Z_OK or Z_STREAM_END, such as Z_BUF_ERROR on input cut short, leaves the loop with status
  // unfinished.
  while (status != Z_STREAM_END) {
    char room[65536];
    z.next_out = reinterpret_cast<Bytef*>(room);
    z.avail_out = sizeof room;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(room, sizeof room - z.avail_out);
    if (status != Z_OK && status != Z_STREAM_END) break;
  }
  // The stream counts as whole only if inflate reached its end and consumed every input byte.
  // Bytes left after the end therefore give "?" as well.
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "?";
}

// The block is the file compressed, across the pieces pack reads; the
// digest and size pack prints are the file's, as it will be installed.
TEST(PackGzip, TheBlockGunzipsToTheFileAndTheDigestAndSizeAreTheFiles) {
  ScratchDir dir;
  const std::string in = dir / "payload.bin", text = dir / "packed.txt", stream = dir / "stream.gz";
  Bytes compressible;
  // Numbered text lines are added until the text passes 2 × kChunk + 5 bytes, so it spans three
  // pieces and compresses well.
  while (compressible.size() < 2 * kChunk + 5)
    compressible += "an installer's payload, line " + std::to_string(compressible.size()) + "\n";
  // The payloads are empty, one byte, random (barely compressible) and one byte over a piece, and
  // the long repetitive text.
  const Bytes payloads[] = {"", "x", RandomBytes(7, kChunk + 1), compressible};
  for (const Bytes& payload : payloads) {
    SCOPED_TRACE("size " + std::to_string(payload.size()));
    WriteFile(in, payload);
    const ToolRun pack = RunTool(dir, {"pack", "--gzip", "-t", "gz", "-o", text, in});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // With one file, the report on standard error gives the digest and byte count of the
    // uncompressed payload, not of the gzip stream.
    EXPECT_EQ(pack.err,
              "sha256: " + Sha256Hex(payload) + "\nsize: " + std::to_string(payload.size()) + " bytes\n");
    std::filesystem::remove(stream);
    const ToolRun extract = RunTool(dir, {"extract", text, "gz", stream});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const Bytes gz = ReadFile(stream);
    // A gzip member needs at least a 10-byte header and an 8-byte trailer, so even the empty
    // payload gives 18 bytes or more.
    ASSERT_GE(gz.size(), 18u);
    // Every gzip stream begins with the two magic bytes 1f 8b.
    EXPECT_EQ(gz.substr(0, 2), "\x1f\x8b");
    EXPECT_TRUE(Gunzip(gz) == payload);
    if (payload.size() > kChunk) {
      // The text must shrink below a quarter of its size. The random kChunk + 1 bytes (786433) may
      // grow, but by at most 1024 bytes, so they must stay under 787457.
      EXPECT_LT(gz.size(), payload == compressible ? payload.size() / 4 : payload.size() + 1024);
    }
  }
}

// Several files each packed compressed, with a size line each.
TEST(PackGzip, SeveralFilesEachGetTheirOwnStreamAndLines) {
  ScratchDir dir;
  WriteFile(dir / "a.bin", "first file");
  WriteFile(dir / "b.bin", Bytes(100000, 'b'));
  // The two -t options pair with the two files in order, "a" with a.bin and "b" with b.bin.
  const ToolRun run = RunTool(
      dir, {"pack", "--gzip", "-t", "a", "-t", "b", "-o", dir / "t.txt", dir / "a.bin", dir / "b.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  // With several files, each report line names its tag, and each size is the uncompressed count:
  // 10 bytes for "first file".
  EXPECT_EQ(run.err, "sha256 a: " + Sha256Hex("first file") + "\nsize a: 10 bytes\nsha256 b: " +
                         Sha256Hex(Bytes(100000, 'b')) + "\nsize b: 100000 bytes\n");
  for (const char* tag : {"a", "b"}) {
    // Each tag's block is extracted on its own, so each file must have got a separate, complete
    // gzip stream.
    const ToolRun extract = RunTool(dir, {"extract", dir / "t.txt", tag, dir / (std::string(tag) + ".gz")});
    ASSERT_EQ(extract.status, 0) << extract.err;
  }
  EXPECT_TRUE(Gunzip(ReadFile(dir / "a.gz")) == "first file");
  EXPECT_TRUE(Gunzip(ReadFile(dir / "b.gz")) == Bytes(100000, 'b'));
}

// --- the block put into a text ---

TEST(PackInto, PutsTheBlockOnItsOwnLinesBeforeTheTextInTheFilesLineEnds) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  // The block is a child of the element TEXT closes: one step deeper than
  // TEXT's line, the step being the file's own (two spaces when it has none).
  const Bytes lf = "  <data>\n  QUJD\n  </data>\n", crlf = "  <data>\r\n  QUJD\r\n  </data>\r\n";
  const Bytes lf4 = "    <data>\n    QUJD\n    </data>\n",
              crlfTab = "\t\t<data>\r\n\t\tQUJD\r\n\t\t</data>\r\n";
  const Bytes lf3 = "   <data>\n   QUJD\n   </data>\n";
  // Each case gives the text before packing, any extra options, and the whole text expected after
  // pack --into puts in.bin's block before the first "</config>".
  struct Case {
    const char* what;
    Bytes text;
    std::vector<std::string> extra;
    Bytes expected;
  } cases[] = {
      {"indented, LF", "<config>\n  <a/>\n  </config>\n", {}, "<config>\n  <a/>\n" + lf4 + "  </config>\n"},
      {"indented, CR LF",
       "<config>\r\n\t<a/>\r\n\t</config>\r\n",
       {},
       "<config>\r\n\t<a/>\r\n" + crlfTab + "\t</config>\r\n"},
      {"a step of three spaces, blank lines aside",
       "<config>\n      <a/>\n   \n   <b/>\n</config>\n",
       {},
       "<config>\n      <a/>\n   \n   <b/>\n" + lf3 + "</config>\n"},
      {"after text on the line", "<config>\n<a/></config>", {}, "<config>\n<a/>\n" + lf + "</config>"},
      {"no line end at all", "<config></config>", {}, "<config>\r\n" + crlf + "</config>"},
      {"on the first line", "</config>\n", {}, lf + "</config>\n"},
      {"the first of two", "<c>\n</config>\n</config>\n", {}, "<c>\n" + lf + "</config>\n</config>\n"},
      {"--lf on a CR LF file", "<config>\r\n</config>\r\n", {"--lf"}, "<config>\r\n" + lf + "</config>\r\n"},
  };
  // In the three-space case, content lines at 6 and 3 spaces and "</config>" at column 0 expect
  // the block at 3 spaces. With no line end in the file, CR LF is used. When two markers are
  // present, only the first one takes the block.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "setup.xml", c.text);
    std::vector<std::string> args = {"pack", "--into", dir / "setup.xml", "--before", "</config>"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(dir / "in.bin");
    const ToolRun run = RunTool(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(dir / "setup.xml"), c.expected);
    // Reading the block back with extract shows the edited text still yields the original bytes.
    ASSERT_EQ(RunTool(dir, {"extract", dir / "setup.xml", "data", dir / "out.bin"}).status, 0);
    EXPECT_EQ(ReadFile(dir / "out.bin"), "ABC");
  }
  // After all eight edits in place, no temporary or backup file is left in the folder.
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"in.bin", "setup.xml", "out.bin"}));
}

// ASCII `text` as UTF-16 with its byte order mark.
Bytes Utf16(const Bytes& text, bool bigEndian) {
  // The byte order mark is FE FF for big-endian and FF FE for little-endian. Each ASCII character
  // then takes two bytes, with the zero byte first when big-endian.
  Bytes out = bigEndian ? Bytes("\xFE\xFF") : Bytes("\xFF\xFE");
  for (char c : text) {
    out += bigEndian ? Bytes(1, '\0') + c : Bytes(1, c) + '\0';
  }
  return out;
}

// A UTF-16 text (as PowerShell and Windows editors save XML) gets the block
// in its own encoding, byte order and line ends, its mark kept.
TEST(PackInto, AUtf16TextGetsTheBlockInUtf16) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // The marker "<a/>" stands at two spaces, and the expectation puts the block at four, in CR LF
    // and in the same UTF-16 byte order.
    WriteFile(dir / "setup.xml", Utf16("<config>\r\n  <a/>\r\n</config>\r\n", big));
    const ToolRun run =
        RunTool(dir, {"pack", "--into", dir / "setup.xml", "--before", "<a/>", "-q", dir / "in.bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "setup.xml"),
              Utf16("<config>\r\n    <data>\r\n    QUJD\r\n    </data>\r\n  <a/>\r\n</config>\r\n", big));
    // The marker is looked for in the text, not in its bytes.
    const ToolRun again =
        RunTool(dir, {"pack", "--into", dir / "setup.xml", "--before", "<a/>", dir / "in.bin"});
    // The second run must fail with status 1, because the file now holds the block from the first
    // run.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already holds \"<data>\""), std::string::npos) << again.err;
  }
}

TEST(PackInto, WithOutputTheTextStaysAndWithoutBeforeTheBlockGoesAtTheEnd) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  WriteFile(dir / "setup.xml", "<config>\n</config>\n");
  // With -o, the edited text goes to new.xml, and the file named by --into is only read.
  const ToolRun toOut = RunTool(dir, {"pack", "--into", dir / "setup.xml", "--before", "</config>", "-o",
                                      dir / "new.xml", dir / "in.bin"});
  ASSERT_EQ(toOut.status, 0) << toOut.err;
  EXPECT_EQ(ReadFile(dir / "setup.xml"), "<config>\n</config>\n");
  EXPECT_EQ(ReadFile(dir / "new.xml"), "<config>\n  <data>\n  QUJD\n  </data>\n</config>\n");
  // After the root element of an XML file the block would not be well-formed:
  // refused, naming the closing tag to put it before; any other text takes it.
  const ToolRun afterRoot = RunTool(dir, {"pack", "--into", dir / "setup.xml", dir / "in.bin"});
  EXPECT_EQ(afterRoot.status, 1);
  EXPECT_NE(afterRoot.err.find("put it inside with --before \"</config>\""), std::string::npos)
      << afterRoot.err;
  EXPECT_EQ(ReadFile(dir / "setup.xml"), "<config>\n</config>\n");
  // An empty root element (<config/>) is closed as well: the advice opens it.
  WriteFile(dir / "empty.xml", "<?xml version=\"1.0\"?>\n<config a=\"1\"/>\n");
  const ToolRun afterEmpty = RunTool(dir, {"pack", "--into", dir / "empty.xml", dir / "in.bin"});
  EXPECT_EQ(afterEmpty.status, 1);
  EXPECT_NE(
      afterEmpty.err.find("ends with \"<config a=\"1\"/>\": a block after it would not be well-formed XML; "
                          "write the root as <config></config> and put the block inside with --before "
                          "\"</config>\""),
      std::string::npos)
      << afterEmpty.err;
  EXPECT_EQ(ReadFile(dir / "empty.xml"), "<?xml version=\"1.0\"?>\n<config a=\"1\"/>\n");
  WriteFile(dir / "notes.txt", "notes\n");
  // notes.txt is not XML, so it takes the block at its end, in the LF line ends its own first line
  // uses.
  const ToolRun atEnd = RunTool(dir, {"pack", "--into", dir / "notes.txt", dir / "in.bin"});
  ASSERT_EQ(atEnd.status, 0) << atEnd.err;
  EXPECT_EQ(ReadFile(dir / "notes.txt"), "notes\n<data>\nQUJD\n</data>\n");
}

TEST(PackInto, RefusesATextWithoutTheMarkOrWithTheTagAndLeavesItAsItWas) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  const std::string xml = dir / "setup.xml";
  WriteFile(xml, "<config>\n</conf>\n");
  // "</conf>" does not match "</config>", so the marker is missing and nothing is written.
  const ToolRun missing = RunTool(dir, {"pack", "--into", xml, "--before", "</config>", dir / "in.bin"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "oxtarn: \"" + xml + "\" does not hold \"</config>\"; nothing was written\n");
  EXPECT_EQ(ReadFile(xml), "<config>\n</conf>\n");
  WriteFile(xml, "<config><data>x</data>\n</config>\n");
  const ToolRun holds = RunTool(dir, {"pack", "--into", xml, "--before", "</config>", dir / "in.bin"});
  EXPECT_EQ(holds.status, 1);
  // "<config>" is eight bytes, so the existing "<data>" starts at byte offset 8.
  EXPECT_EQ(holds.err, "oxtarn: \"" + xml +
                           "\" already holds \"<data>\" at byte 8; the plug-in would cut that block, not the "
                           "new one\n");
  EXPECT_EQ(ReadFile(xml), "<config><data>x</data>\n</config>\n");
  // Neither refused run left a file behind.
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"in.bin", "setup.xml"}));
}

// What an XML reader makes of a packed file: Python's parser must take it as
// well formed and find one <license> right inside <config>, whose text it
// decodes into `decodedPath`. Returns the interpreter's exit status.
int ReadLicenseWithPython(const std::string& xmlPath, const std::string& decodedPath) {
  // The script parses the file, asserts there is exactly one <license> and that it is a direct
  // child of the root, and joins its text nodes. It then removes all whitespace, line breaks and
  // indentation included, and decodes with strict base64 checking. A failure at any of these steps
  // gives a nonzero exit.
  const std::string script =
      "import sys, base64, xml.dom.minidom\n"
      "doc = xml.dom.minidom.parse(sys.argv[1])\n"
      "found = doc.getElementsByTagName(\"license\")\n"
      "assert len(found) == 1 and found[0].parentNode is doc.documentElement\n"
      "text = \"\".join(n.data for n in found[0].childNodes)\n"
      "open(sys.argv[2], \"wb\").write(base64.b64decode(\"\".join(text.split()), validate=True))\n";
  // The script uses only double quotes, so it can stand inside the single quotes that pass it and
  // the two paths to the shell as single words.
  const std::string command = "python3 -c '" + script + "' '" + xmlPath + "' '" + decodedPath + "'";
  const int status = std::system(command.c_str());
  // std::system returns a wait status. An interpreter that did not exit normally is reported as
  // -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PackInto, AnXmlFileStaysWellFormedInItsOwnLineEnds) {
  ScratchDir dir;
  // The 1000-byte payload fills several base64 lines, so the block has line ends and indentation
  // of its own.
  const Bytes payload = RandomBytes(77, 1000);
  WriteFile(dir / "in.bin", payload);
  struct Case {
    const char* what;
    Bytes text;
    bool crlf;
  } cases[] = {
      {"LF", "<?xml version=\"1.0\"?>\n<config>\n  <name>x</name>\n</config>\n", false},
      {"CR LF", "<?xml version=\"1.0\"?>\r\n<config>\r\n  <name>x</name>\r\n</config>\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xml = dir / "setup.xml";
    WriteFile(xml, c.text);
    const ToolRun run =
        RunTool(dir, {"pack", "-t", "license", "--into", xml, "--before", "</config>", dir / "in.bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes packed = ReadFile(xml);
    // This counts occurrences of a substring, stepping one byte at a time, so overlapping matches
    // count too.
    const auto count = [&packed](const char* what) {
      size_t n = 0;
      for (size_t at = packed.find(what); at != std::string::npos; at = packed.find(what, at + 1)) ++n;
      return n;
    };
    // Equal counts of CR, LF and CR LF mean every LF follows a CR and no CR stands alone.
    if (c.crlf) {
      EXPECT_EQ(count("\r"), count("\n")) << "a line ends otherwise than in CR LF";
      EXPECT_EQ(count("\r\n"), count("\n")) << "a line ends otherwise than in CR LF";
    } else {
      EXPECT_EQ(count("\r"), 0u) << "a CR went into an LF file";
    }
    // Removing the old decode first means a file from the previous case cannot satisfy the check
    // below.
    std::filesystem::remove(dir / "seen.bin");
    EXPECT_EQ(ReadLicenseWithPython(xml, dir / "seen.bin"), 0) << packed;
    EXPECT_TRUE(ReadFile(dir / "seen.bin") == payload);
    std::filesystem::remove(dir / "out.bin");
    ASSERT_EQ(RunTool(dir, {"extract", xml, "license", dir / "out.bin"}).status, 0);
    EXPECT_TRUE(ReadFile(dir / "out.bin") == payload);
  }
}

TEST(PackAppend, AddsTheBlockAfterTheTextInItsOwnLineEnds) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  const Bytes lf = "<data>\nQUJD\n</data>\n", crlf = "<data>\r\nQUJD\r\n</data>\r\n";
  struct Case {
    Bytes text, expected;
  } cases[] = {
      {"", crlf},                         // nothing to follow: CR LF
      {"notes\n", "notes\n" + lf},        // ends with LF: as is
      {"notes\r\n", "notes\r\n" + crlf},  // ends with CR LF: as is
      {"a\nb\r\nc", "a\nb\r\nc\n" + lf},  // the first line end decides
      {"\nb\r\n", "\nb\r\n" + lf},        // an empty first line counts
      {"notes", "notes\r\n" + crlf},      // no line end: CR LF is added
      {"notes\r", "notes\r\r\n" + crlf},  // a lone CR is not a line end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(dir / "text.txt", c.text);
    // --append takes the block after the text, and the line end chosen follows the rules noted in
    // the cases above.
    const ToolRun run = RunTool(dir, {"pack", "--append", dir / "text.txt", dir / "in.bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "") << "the text is extended in place";
    EXPECT_EQ(ReadFile(dir / "text.txt"), c.expected);
  }
  // --lf given picks LF whatever the text's line ends.
  WriteFile(dir / "text.txt", "notes\r\n");
  // An explicit --lf overrides the CR LF the text would otherwise impose.
  ASSERT_EQ(RunTool(dir, {"pack", "--lf", "--append", dir / "text.txt", dir / "in.bin"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "text.txt"), "notes\r\n" + lf);
}

// Several FILEs without a text: their blocks one after another, to OUT or to
// standard output.
TEST(PackSeveral, WithoutATextGivesTheBlocksOneAfterAnother) {
  ScratchDir dir;
  WriteFile(dir / "a.bin", "AB");
  WriteFile(dir / "c.bin", "CDE");
  const ToolRun run =
      RunTool(dir, {"pack", "-t", "a", "-t", "c", "-o", dir / "two.txt", dir / "a.bin", dir / "c.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The two bytes of a.bin end in one "=", and the three bytes of c.bin need no padding. The
  // blocks follow one another with nothing between them.
  EXPECT_EQ(ReadFile(dir / "two.txt"), "<a>\r\nQUI=\r\n</a>\r\n<c>\r\nQ0RF\r\n</c>\r\n");
  // Without -q, the report goes to standard error, one line per tag.
  EXPECT_NE(run.err.find("sha256 c: "), std::string::npos) << run.err;
  const ToolRun out =
      RunTool(dir, {"pack", "-q", "--lf", "-t", "a", "-t", "c", dir / "a.bin", dir / "c.bin"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "<a>\nQUI=\n</a>\n<c>\nQ0RF\n</c>\n");
  // What pack wrote, one block or several, takes another block at its end:
  // it is no XML document whose root the block would follow.
  WriteFile(dir / "one.txt", "<a>\r\nQUI=\r\n</a>\r\n");
  // Both pack's two-block output and a one-block text take a further block at their end, rather
  // than being refused the way an XML root was refused.
  for (const char* name : {"two.txt", "one.txt"}) {
    const Bytes before = ReadFile(dir / name);
    const ToolRun more = RunTool(dir, {"pack", "-q", "-t", "x", "--append", dir / name, dir / "a.bin"});
    ASSERT_EQ(more.status, 0) << name << ": " << more.err;
    EXPECT_EQ(ReadFile(dir / name), before + "<x>\r\nQUI=\r\n</x>\r\n");
  }
}

// --- failures leave no partial file ---

TEST(PackFailure, AWriteCutShortLeavesNoOutputAndAnOldOneAsItWas) {
  ScratchDir dir;
  // At 3 × kChunk bytes, the block is far larger than the 100000-byte file limit, so a write must
  // fail before the end.
  const Bytes payload = RandomBytes(9, 3 * kChunk);
  WriteFile(dir / "in.bin", payload);
  const std::string out = dir / "out.txt";
  const RunOptions limited = WithFileSizeLimit(100000);

  // The failed write into a new name leaves no file by that name.
  const ToolRun fresh = RunTool(dir, {"pack", "-o", out, dir / "in.bin"}, limited);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.err, "oxtarn: cannot write \"" + out + "\": File too large\n");
  EXPECT_FALSE(Exists(out));

  WriteFile(out, "the old content\n");
  // Replacing an existing file fails the same way, and the old content survives.
  const ToolRun over = RunTool(dir, {"pack", "-o", out, dir / "in.bin"}, limited);
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(ReadFile(out), "the old content\n");

  // An endless input ends at the first write that fails, not by running out of memory.
  const ToolRun endless = RunTool(dir, {"pack", "-o", out, "/dev/zero"}, limited);
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err, "oxtarn: cannot write \"" + out + "\": File too large\n");
  EXPECT_EQ(ReadFile(out), "the old content\n");

  // When the output is standard output, the message names standard output instead of a path.
  const ToolRun toStdout = RunTool(dir, {"pack", "/dev/zero"}, limited);
  EXPECT_EQ(toStdout.status, 1);
  EXPECT_EQ(toStdout.err, "oxtarn: cannot write standard output: File too large\n");

  WriteFile(dir / "setup.xml", "<config>\n</config>\n");
  // Both edits in place, --into and --append, fail under the limit and leave setup.xml exactly as
  // it was.
  const ToolRun into =
      RunTool(dir, {"pack", "--into", dir / "setup.xml", "--before", "</config>", dir / "in.bin"}, limited);
  EXPECT_EQ(into.status, 1);
  EXPECT_EQ(ReadFile(dir / "setup.xml"), "<config>\n</config>\n");
  const ToolRun append = RunTool(dir, {"pack", "--append", dir / "setup.xml", dir / "in.bin"}, limited);
  EXPECT_EQ(append.status, 1);
  EXPECT_EQ(ReadFile(dir / "setup.xml"), "<config>\n</config>\n");

  // out.txt is in the listing only because the test wrote it itself before the later runs.
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"in.bin", "out.txt", "setup.xml"}));
}

TEST(PackFailure, AnUnreadableFileIsNamedWithTheReasonAndNothingIsWritten) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "folder");
  // A directory given as FILE is named in the message with the system's reason, and exit status is
  // 1.
  const ToolRun run = RunTool(dir, {"pack", "-o", dir / "out.txt", dir / "folder"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "oxtarn: cannot read \"" + (dir / "folder") + "\": Is a directory\n");
  EXPECT_FALSE(Exists(dir / "out.txt"));
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"folder"}));
}

TEST(PackOutput, AReplacedFileKeepsItsModeALinkStaysAndADeviceIsWrittenThrough) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  WriteFile(dir / "out.txt", "old");
  ASSERT_EQ(chmod((dir / "out.txt").c_str(), 0640), 0);
  std::filesystem::create_symlink("out.txt", dir / "link.txt");
  // -o names a symbolic link. The link must stay a link, its target must get the block, and the
  // target's 0640 mode must be kept.
  const ToolRun run = RunTool(dir, {"pack", "-o", dir / "link.txt", dir / "in.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
  EXPECT_EQ(ReadFile(dir / "out.txt"), "<data>\r\nQUJD\r\n</data>\r\n");
  struct stat status;
  ASSERT_EQ(stat((dir / "out.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // A device is written to, never replaced by a file.
  EXPECT_EQ(RunTool(dir, {"pack", "-o", "/dev/null", dir / "in.bin"}).status, 0);
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// --- the command line ---

TEST(PackCommandLine, HelpInEveryFormAndShortOptions) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  const std::pair<std::vector<std::string>, std::string> helps[] = {
      {{"help"}, "usage: oxtarn COMMAND"},
      {{"help", "pack"}, "usage: oxtarn pack "},
      {{"help", "extract"}, "usage: oxtarn extract "},
      {{"help", "check"}, "usage: oxtarn check "},
      {{"help", "call"}, "usage: oxtarn call "},
      {{"pack", "-h"}, "usage: oxtarn pack "},
      {{"pack", "--help"}, "usage: oxtarn pack "},
  };
  // Every form of help exits 0, writes nothing to standard error, and starts its output with the
  // usage line for the command named.
  for (const auto& [args, start] : helps) {
    SCOPED_TRACE(args.back());
    const ToolRun run = RunTool(dir, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, start.size()), start);
  }
  // "help pack" and "pack --help" must print the same text, byte for byte.
  EXPECT_EQ(RunTool(dir, {"help", "pack"}).out, RunTool(dir, {"pack", "--help"}).out);
  // "-o -" sends the block to standard output, and the short -t sets the tag.
  const ToolRun shortTag = RunTool(dir, {"pack", "-t", "t", "-o", "-", dir / "in.bin"});
  EXPECT_EQ(shortTag.status, 0);
  EXPECT_EQ(shortTag.out, "<t>\r\nQUJD\r\n</t>\r\n");
}

// Each case pairs a bad command line with the first line of its message and the start of the usage
// text that follows it.
TEST(PackCommandLine, UsageErrorsExitTwoAndWriteNothing) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  WriteFile(dir / "text.txt", "text\n");
  const std::string in = dir / "in.bin", text = dir / "text.txt";
  struct Case {
    std::vector<std::string> args;
    std::string problem, usage;
  } cases[] = {
      {{"pack", "--tag", "", in}, "oxtarn pack: the tag may not be empty", "usage: oxtarn pack "},
      {{"pack", "--tag=", in}, "oxtarn pack: the tag may not be empty", "usage: oxtarn pack "},
      {{"pack", "-t", "a|b", in}, "oxtarn pack: the tag may not hold \"|\"", "usage: oxtarn pack "},
      {{"pack", "--before", "x", in}, "oxtarn pack: --before goes with --into", "usage: oxtarn pack "},
      {{"pack", "--append", text, "--before", "x", in},
       "oxtarn pack: --before goes with --into",
       "usage: oxtarn pack "},
      {{"pack", "--into", text, "--before", "", in},
       "oxtarn pack: --before needs a text to look for",
       "usage: oxtarn pack "},
      {{"pack", "--into", text, "--append", text, in},
       "oxtarn pack: --into and --append both name the text",
       "usage: oxtarn pack "},
      {{"pack", "--into", "-", "-"},
       "oxtarn pack: FILE and TEXT_FILE cannot both be standard input",
       "usage: oxtarn pack "},
      {{"pack", "-t"}, "oxtarn pack: -t needs a value", "usage: oxtarn pack "},
      {{"help", "unpack"}, "oxtarn help: no command \"unpack\"", "usage: oxtarn help "},
      {{"help", "pack", "check"}, "oxtarn help: names one command", "usage: oxtarn help "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    const ToolRun run = RunTool(dir, c.args);
    // Usage errors exit 2, the failure status used elsewhere is 1, and nothing goes to standard
    // output.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The message's first line names the problem, and the next line begins the usage text of the
    // command concerned.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.problem);
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1, c.usage.size()), c.usage);
  }
  // None of the refused --into or --append runs touched text.txt, and no file was created.
  EXPECT_EQ(ReadFile(text), "text\n");
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"in.bin", "text.txt"}));
}

}  // namespace
}  // namespace oxtarn::test
