// Several payloads in one config, as an author makes and checks them: pack
// --into with several files in one step, extract with several pairs and
// --strip, and what each says when a part fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_tool.h"
#include "support.h"

namespace oxtarn::test {
namespace {

constexpr const char* kConfig = "<config>\r\n  <name>demo</name>\r\n</config>\r\n";

struct Payloads {
  explicit Payloads(const ScratchDir& folder) : dir(folder) {
    WriteFile(dir / "app.bin", app);
    WriteFile(dir / "cert.der", cert);
    WriteFile(dir / "licence.txt", licence);
    WriteFile(dir / "config.xml", kConfig);
  }
  // Three blocks packed into the config in one step.
  ToolRun Pack() {
    return RunTool(dir, {"pack", "--into", dir / "config.xml", "--before", "</config>", "-t", "app", "-t",
                         "cert", "-t", "licence", dir / "app.bin", dir / "cert.der", dir / "licence.txt"});
  }
  const ScratchDir& dir;
  Bytes app = RandomBytes(7, 1 << 20), cert = RandomBytes(8, 1234), licence = "free to use\n";
};

// The blocks sit one after another before </config>, each line one level
// deeper than that line, each decoding to its file; one digest line each.
TEST(EachTool, PacksSeveralFilesInOneStep) {
  ScratchDir dir;
  Payloads p(dir);
  const ToolRun run = p.Pack();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "sha256 app: " + Sha256Hex(p.app) + "\nsha256 cert: " + Sha256Hex(p.cert) +
                         "\nsha256 licence: " + Sha256Hex(p.licence) + "\n");
  const Bytes text = ReadFile(dir / "config.xml");
  const size_t app = text.find("<app>"), cert = text.find("<cert>"), licence = text.find("<licence>");
  ASSERT_TRUE(app < cert && cert < licence && licence < text.find("</config>")) << text;
  EXPECT_EQ(text.substr(licence),
            "<licence>\r\n  " + EncodeBase64(p.licence, false, 76, "\r\n") + "  </licence>\r\n</config>\r\n");
}

TEST(EachTool, PackRefusesSeveralFilesItCannotPair) {
  ScratchDir dir;
  Payloads p(dir);
  const std::vector<std::vector<std::string>> refused = {
      {"pack", "-t", "a", "-t", "b", "-t", "c", dir / "app.bin", dir / "cert.der"},  // a tag without its file
      {"pack", "-t", "a", dir / "app.bin", dir / "cert.der"},                        // a file without its tag
      {"pack", "--into", dir / "config.xml", "-t", "a", dir / "app.bin", dir / "cert.der"},
      {"pack", "--into", dir / "config.xml", "-t", "a", "-t", "a", dir / "app.bin", dir / "cert.der"},
      {"pack", "--into", dir / "config.xml", "-t", "a", "-t", "b", "-", dir / "cert.der"},
  };
  for (const auto& args : refused) EXPECT_EQ(RunTool(dir, args).status, 2) << args[1];
  EXPECT_EQ(ReadFile(dir / "config.xml"), kConfig);
}

// The outputs, then the config without the blocks' content, markers kept.
TEST(EachTool, ExtractsEveryPairAndStrips) {
  ScratchDir dir;
  Payloads p(dir);
  ASSERT_EQ(p.Pack().status, 0);
  const ToolRun run = RunTool(dir, {"extract", "--strip", dir / "config.xml", "licence", dir / "l.out", "app",
                                    dir / "a.out", "cert", dir / "c.out"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "a.out"), p.app);
  EXPECT_EQ(ReadFile(dir / "c.out"), p.cert);
  EXPECT_EQ(ReadFile(dir / "l.out"), p.licence);
  EXPECT_EQ(ReadFile(dir / "config.xml"),
            "<config>\r\n  <name>demo</name>\r\n  <app></app>\r\n  <cert></cert>\r\n  <licence></licence>\r\n"
            "</config>\r\n");
}

// With --xml each tag is an element, attributes and a comment in its text
// allowed, and --strip empties the elements.
TEST(EachTool, WithXmlEachTagIsAnElement) {
  ScratchDir dir;
  Payloads p(dir);
  ASSERT_EQ(p.Pack().status, 0);
  Bytes text = ReadFile(dir / "config.xml");
  text.replace(text.find("<app>"), 5, "<app id=\"a\"><!-- app -->");
  text.replace(text.find("</cert>"), 7, "</cert >");
  WriteFile(dir / "config.xml", text);
  const ToolRun run = RunTool(
      dir, {"extract", "--xml", "--strip", dir / "config.xml", "cert", dir / "c.out", "app", dir / "a.out"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "a.out"), p.app);
  EXPECT_EQ(ReadFile(dir / "c.out"), p.cert);
  EXPECT_EQ(ReadFile(dir / "config.xml"),
            "<config>\r\n  <name>demo</name>\r\n  <app id=\"a\"></app>\r\n  <cert></cert >\r\n  <licence>" +
                text.substr(text.find("<licence>") + 9));
}

// One damaged block: nothing replaced, the config as it was, the message
// naming the block; usage errors exit 2.
TEST(EachTool, OneBadBlockReplacesNothing) {
  ScratchDir dir;
  Payloads p(dir);
  ASSERT_EQ(p.Pack().status, 0);
  Bytes text = ReadFile(dir / "config.xml");
  text.insert(text.find("</cert>"), "&amp;");
  WriteFile(dir / "config.xml", text);
  WriteFile(dir / "a.out", "old");
  const ToolRun run =
      RunTool(dir, {"extract", "--strip", dir / "config.xml", "app", dir / "a.out", "cert", dir / "c.out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("oxtarn: damaged: an entity", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\"<cert>\""), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(dir / "a.out"), "old");
  EXPECT_FALSE(Exists(dir / "c.out"));
  EXPECT_EQ(ReadFile(dir / "config.xml"), text);

  const std::vector<std::vector<std::string>> usage = {
      {"extract", dir / "config.xml", "app", dir / "x", "cert"},
      {"extract", dir / "config.xml", "app", dir / "x", "cert", dir / "x"},
      {"extract", "--strip", dir / "config.xml", "app", dir / "config.xml"},
      {"extract", "--strip", "-", "app", dir / "x"},
      {"extract", dir / "config.xml", "app", dir / "x", "cert", "-"},
      {"extract", "--sha256", Sha256Hex(p.app), dir / "config.xml", "app", dir / "x", "cert", dir / "y"},
  };
  for (const auto& args : usage) EXPECT_EQ(RunTool(dir, args).status, 2) << args.back();
}

// What a folder holds, name by name: a link's destination, a file's bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      seen[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      seen[name] = ReadFile(entry.path().string());
    } else {
      seen[name] = "folder";
    }
  }
  return seen;
}

// One file under two names, spelt as a user may: a usage error before
// anything is written (no file created, none changed), naming both spellings
// as written. Another file of a like name is no clash.
TEST(EachTool, RefusesOneFileUnderTwoNames) {
  ScratchDir dir;
  const std::string here = dir / "";
  std::filesystem::create_directories(here + "sub");
  WriteFile(here + "in.txt", "<a>QUJD</a><b>REVG</b>\n");
  WriteFile(here + "o1", "old");
  ASSERT_EQ(symlink("o1", (here + "link-o1").c_str()), 0);
  ASSERT_EQ(symlink("in.txt", (here + "link-in.txt").c_str()), 0);
  ASSERT_EQ(link((here + "o1").c_str(), (here + "hard-o1").c_str()), 0);
  RunOptions inside;
  inside.folder = here;
  const struct {
    std::vector<std::string> words;
    const char *one, *other;
  } cases[] = {
      {{"in.txt", "a", "o1", "b", "./o1"}, "o1", "./o1"},
      {{"in.txt", "a", "o1", "b", "sub/../o1"}, "o1", "sub/../o1"},
      {{"in.txt", "a", "o2", "b", ".//o2"}, "o2", ".//o2"},
      {{"in.txt", "a", "o1", "b", "link-o1"}, "o1", "link-o1"},
      {{"in.txt", "a", "hard-o1", "b", "o1"}, "hard-o1", "o1"},
      {{"--strip", "in.txt", "a", "o1", "b", "./in.txt"}, "./in.txt", "in.txt"},
      {{"--strip", "link-in.txt", "a", "o1", "b", "in.txt"}, "in.txt", "link-in.txt"},
  };
  const auto before = Contents(here);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const ToolRun run = RunTool(dir, args, inside);
    EXPECT_EQ(run.status, 2) << c.other << ": " << run.err;
    EXPECT_EQ(run.err.rfind("oxtarn extract: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find('"' + std::string(c.one) + '"'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find('"' + std::string(c.other) + '"'), std::string::npos) << run.err;
    EXPECT_EQ(Contents(here), before) << c.other;
  }
  const ToolRun run = RunTool(dir, {"extract", "in.txt", "a", "o1", "b", "sub/o1"}, inside);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(here + "o1"), "ABC");
  EXPECT_EQ(ReadFile(here + "sub/o1"), "DEF");
}

// --if-diff: an unchanged output is named and left alone (its time kept),
// one that differs replaced in silence; with one pair or several.
TEST(EachTool, IfDiffLeavesUnchangedOutputsAlone) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "<a>QUJD</a><b>REVG</b>");
  WriteFile(dir / "a.bin", "ABC");
  WriteFile(dir / "b.bin", "DEx");
  const auto old = std::filesystem::last_write_time(dir / "a.bin") - std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(dir / "a.bin", old);
  ToolRun run = RunTool(dir, {"extract", "--if-diff", dir / "in.txt", "a", dir / "a.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, dir / "a.bin" + " unchanged\n");
  run = RunTool(dir, {"extract", "--if-diff", dir / "in.txt", "a", dir / "a.bin", "b", dir / "b.bin"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1 of 2 outputs unchanged\n");
  EXPECT_EQ(ReadFile(dir / "b.bin"), "DEF");
  EXPECT_TRUE(std::filesystem::last_write_time(dir / "a.bin") == old);
  run = RunTool(dir, {"extract", dir / "in.txt", "b", dir / "b.bin"});
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace oxtarn::test
