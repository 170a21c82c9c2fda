// The oxtarn command as an author runs it: each test spawns the built tool
// with its standard streams on files in the test's scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "run_tool.h"
#include "support.h"

namespace oxtarn::test {
namespace {

// A shell pipeline, with the tool's path for "$T".
int RunShell(const std::string& command) {
  // Binds T to the tool's path in the same shell line, so a pipeline can write "$T" for the tool;
  // the single quotes keep a space in the path from splitting it.
  const std::string line = "T='" + std::string(OXTARN_TOOL) + "'; " + command;
  // std::system returns the shell's wait status, decoded below; for a pipeline that is the status
  // of its last command only.
  const int status = std::system(line.c_str());
  // -1 when the shell ended by a signal, so a killed run never equals an expected exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- pack, then extract ---

TEST(PackExtract, RoundTripsEverySizeAlphabetWidthAndLineBreak) {
  ScratchDir dir;
  const std::string in = dir / "payload.bin", text = dir / "packed.txt", out = dir / "out.bin";
  // Sizes 0 to 5 cover every remainder of 3 and so every padding form; 56, 57 and 58 sit around 57
  // bytes, which make exactly 76 digits (57 / 3 × 4), one full default line; 1000 spans many
  // lines.
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 56, 57, 58, 1000};
  // Width 0 means no wrapping; 1 and 4 break after every digit or every group, 63 is not a
  // multiple of 4 so breaks fall inside groups, and 76 is the default.
  const size_t widths[] = {0, 1, 4, 63, 76};
  // The seed advances once per size, so each size has its own payload and every combination for it
  // encodes the same bytes: 10 sizes × 2 alphabets × 5 widths × 2 line breaks = 200 pack and
  // extract pairs.
  uint32_t seed = 1;
  for (size_t size : sizes) {
    const Bytes payload = RandomBytes(seed++, size);
    WriteFile(in, payload);
    for (bool urlSafe : {false, true}) {
      for (size_t width : widths) {
        for (bool lf : {false, true}) {
          SCOPED_TRACE("size " + std::to_string(size) + (urlSafe ? " url-safe" : " standard") + " width " +
                       std::to_string(width) + (lf ? " LF" : " CR LF"));
          std::vector<std::string> args = {"pack", "--width", std::to_string(width), "-o", text, in};
          if (urlSafe) args.push_back("--url-safe");
          if (lf) args.push_back("--lf");
          const ToolRun pack = RunTool(dir, args);
          ASSERT_EQ(pack.status, 0) << pack.err;
          // The packed text must equal the independent encoder's block byte for byte, so a
          // wrapping or line-break slip that extract would forgive still fails here.
          EXPECT_EQ(ReadFile(text), ExpectedBlock(payload, "data", urlSafe, width, lf ? "\n" : "\r\n"));
          // Removed first so the Exists check below can only pass on a file this extract wrote,
          // not on the previous combination's.
          std::filesystem::remove(out);
          // Extract is given no alphabet or width: the same command must take either alphabet and
          // any wrapping.
          const ToolRun extract = RunTool(dir, {"extract", text, "data", out});
          ASSERT_EQ(extract.status, 0) << extract.err;
          EXPECT_EQ(extract.err, "");
          ASSERT_TRUE(Exists(out));
          EXPECT_EQ(ReadFile(out), payload);
        }
      }
    }
  }
}

TEST(PackExtract, DefaultsAreTagDataWidth76AndCrLf) {
  ScratchDir dir;
  const Bytes payload = RandomBytes(7, 200);
  WriteFile(dir / "in.bin", payload);
  // With no -o the block goes to standard output, captured as pack.out.
  const ToolRun pack = RunTool(dir, {"pack", dir / "in.bin"});
  ASSERT_EQ(pack.status, 0);
  // 200 bytes give 268 digits (67 groups of four, the last padded), so at width 76 the block has
  // three full lines and one of 40 digits.
  EXPECT_EQ(pack.out, ExpectedBlock(payload, "data", false, 76, "\r\n"));
  // A literal check of the opening, independent of ExpectedBlock, pinning the default tag and the
  // CR LF break.
  EXPECT_EQ(pack.out.substr(0, 8), "<data>\r\n");
}

TEST(PackExtract, SeveralMebibytesThroughPipes) {
  ScratchDir dir;
  // 3 MiB is a multiple of 3, so the extra byte leaves a remainder of 1 and the stream ends with a
  // two-pad group.
  const Bytes payload = RandomBytes(11, 3 * 1024 * 1024 + 1);
  WriteFile(dir / "in.bin", payload);
  // "-" at each end: pack reads standard input and writes its block to standard output, extract
  // reads that and writes the payload to standard output, and the final cat hands it to a plain
  // redirection.
  const std::string pipeline = "cat '" + (dir / "in.bin") + "' | \"$T\" pack --url-safe --tag big - | " +
                               "\"$T\" extract - big - | cat > '" + (dir / "out.bin") + "'";
  // The shell reports only the pipeline's last command, cat, so a pack or extract failing in the
  // middle could still give 0; the byte comparison below is what shows the whole pipeline worked.
  ASSERT_EQ(RunShell(pipeline), 0);
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a mismatch from printing megabytes of
  // bytes.
  EXPECT_TRUE(ReadFile(dir / "out.bin") == payload);
  // The same through named files and the plug-in's own writer.
  ASSERT_EQ(RunTool(dir, {"pack", "--width", "64", "--lf", "-o", dir / "big.txt", dir / "in.bin"}).status, 0);
  // pack was given no tag here, so its block is "<data>"; width 64 and LF differ from the
  // pipeline's run.
  ASSERT_EQ(RunTool(dir, {"extract", dir / "big.txt", "data", dir / "out2.bin"}).status, 0);
  EXPECT_TRUE(ReadFile(dir / "out2.bin") == payload);
}

TEST(PackExtract, StandardInputAndOutput) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  // "-o -" sends the block to standard output, and the last "-" reads the payload from standard
  // input, which RunTool fills from in.bin.
  const ToolRun pack = RunTool(dir, {"pack", "--tag", "t", "-o", "-", "-"}, WithInput(dir / "in.bin"));
  ASSERT_EQ(pack.status, 0);
  // "ABC" is one whole group, so QUJD has no padding; the block still has CR LF lines under the
  // given tag.
  EXPECT_EQ(pack.out, "<t>\r\nQUJD\r\n</t>\r\n");
  WriteFile(dir / "packed.txt", pack.out);
  // "-" and CON both read standard input, as the plug-in reads CON.
  for (const char* input : {"-", "CON", "con"}) {
    // Removed each time so the read-back below checks this spelling's output, not an earlier one.
    std::filesystem::remove(dir / "out.bin");
    EXPECT_EQ(RunTool(dir, {"extract", input, "t", dir / "out.bin"}, WithInput(dir / "packed.txt")).status,
              0);
    EXPECT_EQ(ReadFile(dir / "out.bin"), "ABC") << input;
  }
  // An output of "-" puts the decoded bytes on standard output with nothing added, not even a line
  // break.
  const ToolRun toStdout = RunTool(dir, {"extract", dir / "packed.txt", "t", "-"});
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, "ABC");
}

// --- pack --append ---

TEST(PackAppend, WithOutputOrStandardInputTheTextStaysAsItIs) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  WriteFile(dir / "text.txt", "readme");
  // With -o the result goes to new.txt, and text.txt is only read.
  const ToolRun toFile =
      RunTool(dir, {"pack", "--append", dir / "text.txt", "-o", dir / "new.txt", dir / "in.bin"});
  ASSERT_EQ(toFile.status, 0);
  EXPECT_EQ(ReadFile(dir / "text.txt"), "readme");
  // "readme" has no trailing line break, so a CR LF goes before the start marker to put the block
  // on a line of its own.
  EXPECT_EQ(ReadFile(dir / "new.txt"), "readme\r\n<data>\r\nQUJD\r\n</data>\r\n");
  // "--append -" takes the text from standard input; with no -o the result goes to standard
  // output.
  const ToolRun piped = RunTool(dir, {"pack", "--append", "-", dir / "in.bin"}, WithInput(dir / "text.txt"));
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "readme\r\n<data>\r\nQUJD\r\n</data>\r\n");
  // Appending twice with two tags: each block comes back.
  WriteFile(dir / "two.bin", "ab");
  // Without -o, --append writes back into the file it names, so new.txt now holds "data" and then
  // "two".
  ASSERT_EQ(RunTool(dir, {"pack", "--append", dir / "new.txt", "--tag", "two", dir / "two.bin"}).status, 0);
  ASSERT_EQ(RunTool(dir, {"extract", dir / "new.txt", "two", dir / "out.bin"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "out.bin"), "ab");
  // The first block must still come back intact after the second was appended behind it.
  ASSERT_EQ(RunTool(dir, {"extract", dir / "new.txt", "data", dir / "out.bin"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "out.bin"), "ABC");
}

TEST(PackAppend, RefusesATextThatAlreadyHoldsTheStartMarker) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  WriteFile(dir / "text.txt", "old <data>QUJD</data>\n");
  // text.txt already holds "<data>", the tag the new block would use by default, so the append is
  // refused.
  const ToolRun run = RunTool(dir, {"pack", "--append", dir / "text.txt", dir / "in.bin"});
  EXPECT_EQ(run.status, 1);
  // Byte 4 is the zero-based offset of "<data>" after "old ".
  EXPECT_EQ(run.err,
            "oxtarn: \"" + (dir / "text.txt") +
                "\" already holds \"<data>\" at byte 4; the plug-in would cut that block, not the new "
                "one\n");
  // A refused append leaves the text unchanged.
  EXPECT_EQ(ReadFile(dir / "text.txt"), "old <data>QUJD</data>\n");
}

TEST(Pack, ReportsFilesItCannotReadOrWrite) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  const ToolRun missing = RunTool(dir, {"pack", dir / "missing.bin"});
  EXPECT_EQ(missing.status, 1);
  // pack's messages put the quoted file before the system's reason, where extract's put a category
  // and the reason first.
  EXPECT_EQ(missing.err,
            "oxtarn: cannot read \"" + (dir / "missing.bin") + "\": No such file or directory\n");
  EXPECT_EQ(missing.out, "");
  // The parent folders do not exist and are not created, so opening the output fails with ENOENT's
  // text.
  const ToolRun badOut = RunTool(dir, {"pack", "-o", dir / "no/such/dir.txt", dir / "in.bin"});
  EXPECT_EQ(badOut.status, 1);
  EXPECT_EQ(badOut.err,
            "oxtarn: cannot write \"" + (dir / "no/such/dir.txt") + "\": No such file or directory\n");
  const ToolRun badText = RunTool(dir, {"pack", "--append", dir / "missing.txt", dir / "in.bin"});
  EXPECT_EQ(badText.status, 1);
  EXPECT_EQ(badText.err,
            "oxtarn: cannot read \"" + (dir / "missing.txt") + "\": No such file or directory\n");
  // A failed --append must not create the text it was asked to read.
  EXPECT_FALSE(Exists(dir / "missing.txt"));
}

// --- extract: every way it can fail ---

TEST(Extract, FailuresExitOneWithOneLineNamingTheFileAndReason) {
  ScratchDir dir;
  const std::string good = dir / "good.txt", empty = dir / "empty.txt", noTag = dir / "other.txt";
  const std::string emptyBlock = dir / "emptyblock.txt", out = dir / "out.bin";
  WriteFile(good, "<data>QUJD</data>");
  WriteFile(empty, "");
  // Tags match by case: "<Data>" is no start marker for "data".
  WriteFile(noTag, "<Data>QUJD</Data>");
  // An empty block decodes to zero bytes; the cases below show the output is still opened when
  // nothing would be written.
  WriteFile(emptyBlock, "<data></data>");
  std::filesystem::create_directories(dir / "folder");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{good, "data", out}, ""},
      {{dir / "missing.txt", "data", out},
       "oxtarn: input: No such file or directory: cannot read \"" + (dir / "missing.txt") + "\"\n"},
      {{dir / "folder", "data", out},
       "oxtarn: input: Is a directory: cannot read \"" + (dir / "folder") + "\"\n"},
      {{empty, "data", out}, "oxtarn: no-block: no \"<data>\" in \"" + empty + "\", which is empty\n"},
      {{"-", "data", out}, "oxtarn: no-block: no \"<data>\" in standard input, which is empty\n"},
      {{noTag, "data", out}, "oxtarn: no-block: no \"<data>\" in \"" + noTag + "\"\n"},
      {{noTag, "data", "-"}, "oxtarn: no-block: no \"<data>\" in \"" + noTag + "\"\n"},
      {{good, "data", dir / "no/dir/out.bin"},
       "oxtarn: output: No such file or directory: cannot write \"" + (dir / "no/dir/out.bin") + "\"\n"},
      {{good, "data", dir / "folder"},
       "oxtarn: output: Is a directory: cannot write \"" + (dir / "folder") + "\"\n"},
      // Nothing to write and nowhere to write it: still a failure.
      {{emptyBlock, "data", dir / "no/dir/out.bin"},
       "oxtarn: output: No such file or directory: cannot write \"" + (dir / "no/dir/out.bin") + "\"\n"},
      {{emptyBlock, "data", dir / "folder"},
       "oxtarn: output: Is a directory: cannot write \"" + (dir / "folder") + "\"\n"},
      {{emptyBlock, "data", ""}, "oxtarn: output: No such file or directory: cannot write \"\"\n"},
  };
  // The first case succeeds, which shows every other case fails for its own reason; an empty file
  // and standard input on /dev/null are both reported as empty, unlike a text that only lacks the
  // marker.
  for (const Case& c : cases) {
    // Each case has three arguments, so the trace names its input and output.
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    // Removed so the success case's out.bin never meets a later case.
    std::filesystem::remove(out);
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(dir, args);
    // An empty expected message stands for success, exit 0 with nothing on standard error; each
    // failure exits 1.
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(run.err, c.err);
    // Standard output stays empty even where the output is "-", since the missing tag is found
    // before anything is written.
    EXPECT_EQ(run.out, "");
  }
  // The cases writing under dir/no must not create that folder while finding that the output
  // cannot be written.
  EXPECT_FALSE(Exists(dir / "no")) << "a probe left something behind";
}

TEST(Extract, NoStartMarkerLeavesAnExistingOutputAsItWas) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "<other>QUJD</other>");
  WriteFile(dir / "out.bin", "keep");
  // Exit 1 for no start marker, and out.bin must still hold "keep": the output is not opened or
  // truncated before the marker is found.
  EXPECT_EQ(RunTool(dir, {"extract", dir / "in.txt", "data", dir / "out.bin"}).status, 1);
  EXPECT_EQ(ReadFile(dir / "out.bin"), "keep");
  // Nor is a new output created when there is no block.
  EXPECT_EQ(RunTool(dir, {"extract", dir / "in.txt", "data", dir / "new.bin"}).status, 1);
  EXPECT_FALSE(Exists(dir / "new.bin"));
}

TEST(Extract, EmptyBlockCreatesAnEmptyOutput) {
  ScratchDir dir;
  // A block of only a CR LF has no digits, so it decodes to zero bytes.
  WriteFile(dir / "in.txt", "<data>\r\n</data>");
  WriteFile(dir / "out.bin", "old");
  const ToolRun run = RunTool(dir, {"extract", dir / "in.txt", "data", dir / "out.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Unlike a missing marker, an empty block is a success that replaces "old" with an empty file.
  ASSERT_TRUE(Exists(dir / "out.bin"));
  EXPECT_EQ(ReadFile(dir / "out.bin"), "");
}

// In place through standard input: the output replaces the file only once
// the block has been read and its digest checked.
TEST(Extract, InPlaceThroughStandardInputWithADigest) {
  ScratchDir dir;
  const Bytes payload = RandomBytes(7, 50000);
  const std::string file = dir / "data.txt";
  // No line break after "<data>" or before "</data>": the 76-wide CR LF lines sit right between
  // the markers.
  const Bytes text = "<data>" + EncodeBase64(payload, false, 76, "\r\n") + "</data>";
  // A digest of the right length, 64 hex digits, used for the refused run.
  const std::string wrong(64, '0');
  WriteFile(file, text);
  // The same file is the input, read through standard input, and the output; the refusal must
  // leave it untouched.
  ToolRun run = RunTool(dir, {"extract", "--sha256", wrong, "-", "data", file}, WithInput(file));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(file), text) << "a refused block leaves the file as it was";
  // With the payload's own digest the same in-place run succeeds and the file becomes the decoded
  // payload.
  run = RunTool(dir, {"extract", "--sha256", Sha256Hex(payload), "-", "data", file}, WithInput(file));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(file), payload);
}

// An upgrade whose payload is damaged keeps the working file, its bytes and
// its mode.
TEST(Extract, AFailedUpgradeKeepsTheOldFile) {
  ScratchDir dir;
  const Bytes payload = RandomBytes(8, 5000);
  WriteFile(dir / "in.txt", "<data>" + EncodeBase64(payload, false, 76, "\r\n") + "</data>");
  WriteFile(dir / "app.bin", "the working program");
  // Mode 0750 is set so the check below can tell a kept mode from a newly created file's.
  ASSERT_EQ(chmod((dir / "app.bin").c_str(), 0750), 0);
  // The digest of other random bytes (seed 9, the payload's is 8), so the block is refused.
  const Bytes digest(Sha256Hex(RandomBytes(9, 5000)));
  EXPECT_EQ(RunTool(dir, {"extract", "--sha256", digest, dir / "in.txt", "data", dir / "app.bin"}).status, 1);
  EXPECT_EQ(ReadFile(dir / "app.bin"), "the working program");
  EXPECT_EQ(RunTool(dir, {"extract", dir / "in.txt", "data", dir / "app.bin"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "app.bin"), payload);
  struct stat st;
  ASSERT_EQ(stat((dir / "app.bin").c_str(), &st), 0);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "the replaced file's mode is kept";
  // Only the two files remain: neither the refused nor the successful run leaves a temporary file
  // beside app.bin.
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"in.txt", "app.bin"}));
}

// Any valid name works as an output, the longest a folder takes included:
// the temporary file beside it has a short name of its own.
TEST(Pack, AnOutputNameOfTheLongestLength) {
  ScratchDir dir;
  WriteFile(dir / "payload.bin", "ABC");
  // A 250-character name, close to the 255 bytes that common file systems allow for one name.
  const std::string longName = dir / std::string(250, 'n');
  ToolRun run = RunTool(dir, {"pack", "-o", longName, dir / "payload.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(longName), "<data>\r\nQUJD\r\n</data>\r\n");
  // --into edits the long-named file in place, adding a block tagged "more" before its "</data>";
  // the -t after the input shows options may follow operands.
  run = RunTool(dir, {"pack", "--into", longName, "--before", "</data>", dir / "payload.bin", "-t", "more"});
  EXPECT_EQ(run.status, 0) << run.err;
  // An output name of 255 characters, the longest the test expects a folder to take.
  run = RunTool(dir, {"extract", longName, "more", dir / std::string(255, 'o')});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / std::string(255, 'o')), "ABC");
}

TEST(Extract, AWriteCutShortIsReportedAndLeavesNoFile) {
  ScratchDir dir;
  // 100000 random bytes decode back to far more than the 4096-byte file size limit set below.
  WriteFile(dir / "in.bin", RandomBytes(5, 100000));
  ASSERT_EQ(RunTool(dir, {"pack", "-o", dir / "in.txt", dir / "in.bin"}).status, 0);
  RunOptions limited;
  // With RLIMIT_FSIZE at 4096, a write past that size fails with EFBIG, whose text is "File too
  // large".
  limited.fileSizeLimit = 4096;
  const ToolRun run = RunTool(dir, {"extract", dir / "in.txt", "data", dir / "out.bin"}, limited);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "oxtarn: output: the write stopped short (File too large): \"" + (dir / "out.bin") + "\"\n");
  // The partial output is removed, and the listing shows no temporary file either: only the two
  // inputs remain.
  EXPECT_FALSE(Exists(dir / "out.bin"));
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"in.bin", "in.txt"}));
}

// --- check ---

const char kCleanText[] = "intro\n<data>\r\nQUJD\r\nRA==\r\n</data>\n";

TEST(Check, CleanBlockReportsWhereAndWhatWithoutWarnings) {
  ScratchDir dir;
  // "intro\n" puts "<data>" at byte 6; the block "\r\nQUJD\r\nRA==\r\n" runs from 12 to 25, 14
  // bytes, so "</data>" is at 26 and with its final "\n" the input is 34 bytes.
  WriteFile(dir / "in.txt", kCleanText);
  const ToolRun run = RunTool(dir, {"check", dir / "in.txt", "data"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // QUJDRA== decodes to 4 bytes; the 6 skipped bytes are the three CR LF pairs, so the "=" pads
  // count as Base64, not as skipped.
  EXPECT_EQ(run.out, "input:        \"" + (dir / "in.txt") +
                         "\", 34 bytes\n"
                         "start marker: \"<data>\" at byte 6\n"
                         "block:        bytes 12 to 25, 14 bytes\n"
                         "end marker:   \"</data>\" at byte 26\n"
                         "decoded:      4 bytes\n"
                         "sha256:       e12e115acf4552b2568b55e93cbd39394c4ef81c82447fafc997882a02d23677\n"
                         "skipped:      6 bytes outside Base64\n");
  // From standard input the first line says "standard input" instead of a path, with the same byte
  // count.
  const ToolRun piped = RunTool(dir, {"check", "-", "data"}, WithInput(dir / "in.txt"));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.substr(0, piped.out.find('\n') + 1), "input:        standard input, 34 bytes\n");
  WriteFile(dir / "empty.txt", "<data></data>");
  const ToolRun empty = RunTool(dir, {"check", dir / "empty.txt", "data"});
  EXPECT_EQ(empty.status, 0);
  // In "<data></data>" the block starts right after the 6-byte marker and holds nothing, so it is
  // reported empty at byte 6.
  EXPECT_NE(empty.out.find("\nblock:        empty, at byte 6\n"), std::string::npos) << empty.out;
  EXPECT_NE(empty.out.find("\ndecoded:      0 bytes\n"), std::string::npos) << empty.out;
}

// One case: a text, the tag to check it for, the single warning line expected, and the byte count
// extract --lenient must then write.
struct WarningCase {
  const char* name;
  const char* text;
  const char* tag;
  const char* warning;  // the one warning line expected
  size_t decoded;
};

// Lets gtest name a failing parameter by its name instead of dumping its bytes.
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class CheckWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(CheckWarning, ReportsItAndExitsOne) {
  const WarningCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir / "in.txt", c.text);
  const ToolRun run = RunTool(dir, {"check", dir / "in.txt", c.tag});
  // Any warning makes check exit 1, and the report still goes to standard output.
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> warnings;
  // Collects each line starting with "warning: " up to its line break; the search resumes one past
  // each hit, so every warning is found.
  for (size_t at = run.out.find("warning: "); at != std::string::npos;
       at = run.out.find("warning: ", at + 1)) {
    warnings.push_back(run.out.substr(at, run.out.find('\n', at) - at));
  }
  // Exactly one, so a case that also sets off another warning fails here.
  ASSERT_EQ(warnings.size(), 1u) << run.out;
  EXPECT_EQ(warnings[0], std::string("warning: ") + c.warning);
  // The report writes "1 byte" but "N bytes" for every other count, 0 included.
  const std::string decoded = std::to_string(c.decoded) + (c.decoded == 1 ? " byte\n" : " bytes\n");
  EXPECT_NE(run.out.find("\ndecoded:      " + decoded), std::string::npos) << run.out;
  // What check counts is what extract writes.
  ASSERT_EQ(RunTool(dir, {"extract", "--lenient", dir / "in.txt", c.tag, dir / "out.bin"}).status, 0);
  // The lenient extract's output size must equal the decoded count check reported.
  EXPECT_EQ(ReadFile(dir / "out.bin").size(), c.decoded);
}

// Offsets count from zero at "<data>"'s "<": in "QQ==\nQUJD" the first "=" is at 8 and QUJD's four
// digits follow it; in "QUJDQQ=Q" the "=" is at 12, after 3 + 1 decoded bytes; in "QUJD=QJD" the
// second group starts at 10, giving output bytes 3-5; in the star case "<a" is at 3, "b>" at 10,
// and QUJD after it decodes to 3 bytes.
INSTANTIATE_TEST_SUITE_P(
    EachWarning, CheckWarning,
    ::testing::Values(
        WarningCase{"NoEndMarker", "<data>QUJD\n", "data",
                    "no \"</data>\" after the start: the block runs to the end of the input", 3},
        WarningCase{"PadFollowedByBase64", "<data>QQ==\nQUJD</data>", "data",
                    "the \"=\" at byte 8 ends decoding: 4 Base64 digits after it are not decoded", 1},
        WarningCase{"PadInThirdPlaceThenDigit", "<data>QUJDQQ=Q</data>", "data",
                    "the \"=\" at byte 12 ends decoding: 1 Base64 digit after it is not decoded", 4},
        WarningCase{
            "PadInFirstPlace", "<data>QUJD=QJD</data>", "data",
            "the \"=\" at byte 10 is in the first place of a group of four, which decodes to FD 02 43 "
            "(output bytes 3-5)",
            6},
        WarningCase{
            "PadInSecondPlace", "<data>Q=JD</data>", "data",
            "the \"=\" at byte 7 is in the second place of a group of four, which decodes to FF F2 43 "
            "(output bytes 0-2)",
            3},
        WarningCase{"LoneDigitAtTheEnd", "<data>QUJDQ</data>", "data",
                    "the block ends with a lone Base64 digit: completed with \"=\", it decodes to FF (output "
                    "byte 3), a byte that was never encoded",
                    4},
        WarningCase{"TagWithStar", "pre<a>AAA<b>QUJD</a*b> <a*b>", "a*b",
                    "the tag holds \"*\": the cut first passes the prefix \"<a\" (at byte 3), then looks for "
                    "\"b>\" (at byte 10), not for \"<a*b>\" as written",
                    3}),
    [](const ::testing::TestParamInfo<WarningCase>& param) { return std::string(param.param.name); });

TEST(Check, ADroppedStrayPadOrAPadAtTheEndIsNoWarning) {
  ScratchDir dir;
  // A pad that ends the text ends nothing more; a stray one is dropped.
  for (const char* text : {"<data>QUI=</data>", "<data>QQ==\r\n</data>", "<data>QUJD=</data>"}) {
    WriteFile(dir / "in.txt", text);
    const ToolRun run = RunTool(dir, {"check", dir / "in.txt", "data"});
    EXPECT_EQ(run.status, 0) << text << "\n" << run.out;
  }
}

TEST(Check, ShowsEveryWarningOfOneFileAndItsDecodedSize) {
  ScratchDir dir;
  // "<a" is at 0 and "b>" at 20, so the block runs from the "\n" at 22 to the end; the pads of
  // "=QJD", "Q=JD" and "QUI=" fall at 28, 34 and 41, "</b>" at 48, and the comment holding "<a*b>"
  // opens at 53.
  WriteFile(dir / "in.txt",
            "<a name=\"payload\">\n<b>\nQUJD\n=QJD\nQ=JD\nQUI=\nQUJD\n</b>\n<!-- <a*b> -->\n");
  // The tag is cut at its star, so "</a*b>" is never met and the block runs to the input's last
  // byte, 67.
  const ToolRun run = RunTool(dir, {"check", dir / "in.txt", "a*b"});
  EXPECT_EQ(run.status, 1);
  // The 11 decoded bytes are 3 from QUJD, 3 from each odd group and 2 from QUI=; the 12 digits
  // after byte 41 are QUJD, the "/" and "b" of "</b>", the comment's four dashes and its "a" and
  // "b"; 46 block bytes less 28 Base64 symbols leave 18 skipped.
  EXPECT_EQ(
      run.out,
      "input:        \"" + (dir / "in.txt") +
          "\", 68 bytes\n"
          "start marker: \"<a*b>\" at byte 58\n"
          "block:        bytes 22 to 67, 46 bytes\n"
          "end marker:   \"</a*b>\" not found\n"
          "decoded:      11 bytes\n"
          "sha256:       fba71236f5369a34ac3889514e6d1214c718ac5cd8b0400850af8ab87affc492\n"
          "skipped:      18 bytes outside Base64\n"
          "warning: the start marker at byte 58 sits inside an XML comment (opened at byte 53): the cut "
          "starts there, not at the element; leave the tag out of comments before the block\n"
          "warning: markup (\"<\" or \">\") at byte 48 (line 8, column 1), where only Base64 and white space "
          "belong: strict extraction refuses the block, and lenient decoding would take its letters for "
          "Base64 digits\n"
          "warning: the tag holds \"*\": the cut first passes the prefix \"<a\" (at byte 0), then "
          "looks for \"b>\" (at byte 20), not for \"<a*b>\" as written\n"
          "warning: no \"</a*b>\" after the start: the block runs to the end of the input\n"
          "warning: the \"=\" at byte 28 is in the first place of a group of four, which decodes "
          "to FD 02 43 (output bytes 3-5)\n"
          "warning: the \"=\" at byte 34 is in the second place of a group of four, which "
          "decodes to FF F2 43 (output bytes 6-8)\n"
          "warning: the \"=\" at byte 41 ends decoding: 12 Base64 digits after it are not "
          "decoded\n");
  // Strict extraction refuses the block for its markup and exits 1.
  ASSERT_EQ(RunTool(dir, {"extract", dir / "in.txt", "a*b", dir / "out.bin"}).status, 1);
  ASSERT_EQ(RunTool(dir, {"extract", "--lenient", dir / "in.txt", "a*b", dir / "out.bin"}).status, 0);
  // Lenient output is exactly the groups the warnings name: 41 42 43, the two odd groups, then 41
  // 42 from QUI=, and nothing after the ending "=".
  EXPECT_EQ(Hex(ReadFile(dir / "out.bin")), "41 42 43 FD 02 43 FF F2 43 41 42");
}

TEST(Check, ManyOddGroupsAreCountedAfterTheFirstFew) {
  ScratchDir dir;
  // Five groups each start with "="; the report spells out the first three and counts the other 2
  // in one line.
  WriteFile(dir / "in.txt", "<data>=AAA=AAA=AAA=AAA=AAA</data>");
  const ToolRun run = RunTool(dir, {"check", dir / "in.txt", "data"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("warning: 2 more groups with \"=\" in the first or second place\n"),
            std::string::npos)
      << run.out;
}

// What check reports of a block, the decoded size, its digest, the bytes
// skipped and whether anything is warned about, is what the decoder makes of
// it; every third text starts with digits enough for a vector kernel's bulk.
TEST(Check, ReportAgreesWithTheDecoderOnRandomTexts) {
  ScratchDir dir;
  // Twelve characters with "=" twice, so pads come up more often; they mix digits of both
  // alphabets, white space and pads.
  const char alphabet[] = "QUJD=\n -_A+/=";
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    // Noise of 4 to 40 bytes (4 + seed % 37), each byte mapped onto the alphabet.
    const Bytes noise = RandomBytes(seed, 4 + seed % 37);
    // For each seed divisible by 3 the body starts with 400 clean digits from 300 random bytes,
    // enough for a vector kernel's bulk, before the noise.
    Bytes body = seed % 3 == 0 ? EncodeBase64(RandomBytes(seed, 300), false, 64, "\n") : "";
    // sizeof counts the closing NUL, so the modulus is 12 and the NUL is never picked.
    for (char c : noise) body += alphabet[static_cast<uint8_t>(c) % (sizeof alphabet - 1)];
    Base64Stream stream;
    // The scalar kernel is the reference the tool's report is held to.
    Base64StreamInit(stream, Base64Kernel::kScalar);
    // Decoding yields fewer bytes than it reads, so body.size() bytes of room is enough.
    Bytes decoded(body.size(), '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(decoded.data());
    size_t made = Base64StreamFeed(stream, reinterpret_cast<const uint8_t*>(body.data()), body.size(), bytes);
    made += Base64StreamFinish(stream, bytes + made);
    decoded.resize(made);
    // symbols counts the bytes the stream took as Base64, so the rest of the body is what check
    // reports as skipped.
    const std::string skipped = std::to_string(body.size() - stream.symbols);

    WriteFile(dir / "in.txt", "<data>" + body + "</data>");
    const ToolRun run = RunTool(dir, {"check", dir / "in.txt", "data"});
    SCOPED_TRACE(body);
    // check must exit 0 exactly when the decoder finds the stream clean.
    EXPECT_EQ(run.status, IsBase64StreamClean(stream) ? 0 : 1) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("decoded:      " + std::to_string(made) + (made == 1 ? " byte\n" : " bytes\n")),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("sha256:       " + Sha256Hex(decoded) + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("skipped:      " + skipped + (skipped == "1" ? " byte" : " bytes") + " outside"),
              std::string::npos)
        << run.out;
  }
}

TEST(Check, NoBlockExitsOne) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "<Data>QUJD</Data>");
  const ToolRun run = RunTool(dir, {"check", dir / "in.txt", "data"});
  EXPECT_EQ(run.status, 1);
  // 17 bytes is all of "<Data>QUJD</Data>"; with no start marker the report ends by saying the
  // plug-in writes nothing.
  EXPECT_EQ(run.out, "input:        \"" + (dir / "in.txt") +
                         "\", 17 bytes\n"
                         "start marker: \"<data>\" not found\n"
                         "no block: the plug-in writes nothing\n");
  WriteFile(dir / "empty.txt", "");
  EXPECT_EQ(RunTool(dir, {"check", dir / "empty.txt", "data"}).status, 1);
  const ToolRun missing = RunTool(dir, {"check", dir / "missing.txt", "data"});
  EXPECT_EQ(missing.status, 1);
  // A missing input is an error on standard error, not a report, so standard output stays empty.
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "oxtarn: input: No such file or directory: cannot read \"" + (dir / "missing.txt") + "\"\n");
}

// XML as people write it: a start tag with attributes is explained, a CDATA
// section inside the block is warned about; a start tag with attributes split
// across the engine's chunks is still found.
TEST(Check, ExplainsAttributesAndCdata) {
  ScratchDir dir;
  // kChunkSize - 3 spaces put "<license" three bytes before a chunk boundary, so the start tag is
  // split between two chunks.
  const std::string padding(oxtarn::kChunkSize - 3, ' ');
  struct Case {
    const char* name;
    std::string text;
    int status;
    std::string line;  // a line the report must hold
  } cases[] = {
      {"attributes", "<config>\n<license encoding=\"base64\">QUJD</license>\n</config>\n", 1,
       "note: the start tag at byte 9 has attributes; the plug-in looks for a bare \"<license>\": write "
       "<license> exactly, with attributes on an enclosing element\n"},
      {"space", "<config>\n<license >QUJD</license>\n</config>\n", 1,
       "note: the start tag at byte 9 has a space before its \">\";"},
      {"attributes past a chunk", padding + "<license\tid=\"1\">QUJD</license>", 1,
       "note: the start tag at byte " + std::to_string(padding.size()) + " has attributes"},
      {"cdata", "<config><license><![CDATA[QUJD]]></license></config>", 1,
       "warning: a CDATA section (\"<![CDATA[\") at byte 17 (line 1, column 18), where only Base64 and white "
       "space belong"},
      {"neither", "<licensee>x</licensee>", 1, "no block: the plug-in writes nothing\n"},
      {"utf-16", std::string("\xFF\xFE<\0l\0", 6), 1,
       "note: the input is UTF-16 (little-endian) with a byte order mark"},
      {"entity", "<license>QUJD&#10;RA==</license>", 1,
       "warning: an entity (\"&\") at byte 13 (line 1, column 14), where only Base64"},
      {"marker in a comment", "<!-- <license> -->\n<license>QUJD</license>", 1,
       "warning: the start marker at byte 5 sits inside an XML comment (opened at byte 0)"},
  };
  // Each case exits 1, for no bare "<license>" or for a warning; "<config>\n" is 9 bytes so the
  // tag sits at 9, and "<config><license>" is 17, so CDATA is at 17, column 18, as columns count
  // from 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "in.xml", c.text);
    const ToolRun run = RunTool(dir, {"check", dir / "in.xml", "license"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    // "<licensee>" shares the prefix "<license" but is another element, so it must not draw the
    // attributes note.
    if (std::string(c.name) == "neither") {
      EXPECT_EQ(run.out.find("note:"), std::string::npos) << run.out;
    }
  }
}

// --- the command line ---

TEST(CommandLine, UsageErrorsExitTwoWithAUsageLine) {
  ScratchDir dir;
  WriteFile(dir / "in.bin", "ABC");
  const std::string in = dir / "in.bin";
  // Refused values: "-1", a trailing "x", a width past any range, --width with no value, a value
  // on --lf, and tags holding "|", "*", ">" or a line break; --append "-" with input "-" would
  // read standard input twice.
  struct Case {
    std::vector<std::string> args;
    std::string usage;  // the start of the last line on standard error
  } cases[] = {
      {{}, "usage: oxtarn {pack|extract|check|call}"},
      {{"unpack", in}, "usage: oxtarn {pack|extract|check|call}"},
      {{"--version", "x"}, "usage: oxtarn {pack|extract|check|call}"},
      {{"pack", in, in}, "usage: oxtarn pack "},
      {{"pack", "--width", "-1", in}, "usage: oxtarn pack "},
      {{"pack", "--width", "7x", in}, "usage: oxtarn pack "},
      {{"pack", "--width=99999999999", in}, "usage: oxtarn pack "},
      {{"pack", in, "--width"}, "usage: oxtarn pack "},
      {{"pack", "--lf=1", in}, "usage: oxtarn pack "},
      {{"pack", "--tag", "a|b", in}, "usage: oxtarn pack "},
      {{"pack", "--tag", "a*", in}, "usage: oxtarn pack "},
      {{"pack", "--tag", "a>", in}, "usage: oxtarn pack "},
      {{"pack", "--tag", "a\nb", in}, "usage: oxtarn pack "},
      {{"pack", "--bogus", in}, "usage: oxtarn pack "},
      {{"pack", "--append", "-", "-"}, "usage: oxtarn pack "},
      {{"extract", in, "data"}, "usage: oxtarn extract "},
      {{"extract", in, "data", "out", "more"}, "usage: oxtarn extract "},
      {{"extract", in, "a|b", "out"}, "usage: oxtarn extract "},
      {{"extract", "--force", in, "data", "out"}, "usage: oxtarn extract "},
      {{"check", in}, "usage: oxtarn check "},
      {{"check", "-x", in, "data"}, "usage: oxtarn check "},
      {{"call"}, "usage: oxtarn call "},
      {{"call", "|a|b|c|", "more"}, "usage: oxtarn call "},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = c.args;
    const ToolRun run = RunTool(dir, args);
    // Usage errors exit 2, apart from 1 for a failed run, and write nothing to standard output.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Searching back from the next-to-last byte skips the "\n" ending the last line, so lastLine
    // is the break before it; with one line it is npos and the whole text is taken.
    const size_t lastLine = run.err.rfind('\n', run.err.size() - 2);
    const std::string last = run.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    EXPECT_EQ(last.substr(0, c.usage.size()), c.usage) << run.err;
    // No more than two lines on standard error.
    EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  }
}

TEST(CommandLine, HelpForTheCommandAndEachSubcommandAndVersion) {
  ScratchDir dir;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, "usage: oxtarn COMMAND"},
      {{"-h"}, "usage: oxtarn COMMAND"},
      {{"pack", "--help"}, "usage: oxtarn pack "},
      {{"extract", "--help"}, "usage: oxtarn extract "},
      {{"check", "-h"}, "usage: oxtarn check "},
      {{"call", "--help"}, "usage: oxtarn call "},
      {{"--version"}, std::string("oxtarn ") + OXTARN_VERSION + "\n"},
  };
  for (const auto& [args, start] : cases) {
    const ToolRun run = RunTool(dir, args);
    // Help and version succeed: exit 0, text on standard output, nothing on standard error.
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.substr(0, start.size()), start);
  }
}

// The habits of base64 and of other commands, one row each: the exit code,
// and what standard output and standard error must hold ("" for empty).
TEST(CommandLine, HabitsOfOtherCommandsWork) {
  ScratchDir dir;
  const std::string in = dir / "in.bin", packed = dir / "packed.txt", out = dir / "out.bin";
  const std::string in60 = dir / "in60.bin", called = dir / "called.bin";
  WriteFile(in, "ABC");
  // 60 bytes make 80 digits, more than one 76-wide line, so -w0 is seen keeping them on one line.
  WriteFile(in60, Bytes(60, 'A'));  // 80 digits: more than one line of 76
  WriteFile(packed, "<data>\r\nQUJD\r\n</data>\r\n");
  std::string digits80;  // the 80 digits of in60.bin
  // Sixty "A" bytes are twenty groups "AAA", each encoding to "QUFB".
  for (int i = 0; i < 20; ++i) digits80 += "QUFB";
  // The digest the cases expect pack to report for in.bin and extract and check to accept for
  // packed.txt's block, both "ABC".
  const std::string abc = "b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78";
  // A digest of the right length, used where the cases expect a refusal.
  const std::string zeros(64, '0');
  const std::string version = std::string("oxtarn ") + OXTARN_VERSION + "\n";
  // Without -q or --quiet, pack writes a "sha256: " line to standard error, which is why those
  // rows expect it there.
  struct Case {
    std::vector<std::string> args;
    bool fromStdin;  // in.bin on standard input
    int status;
    std::string out, err;  // substrings; "" when the stream must be empty
  } cases[] = {
      {{"pack", "-w", "0", in}, false, 0, "<data>\r\nQUJD\r\n</data>\r\n", "sha256: " + abc},
      {{"pack", "--wrap", "2", in}, false, 0, "QU\r\nJD\r\n", "sha256: "},
      {{"pack", "--wrap=2", "--tag=x", in}, false, 0, "<x>\r\nQU\r\nJD\r\n</x>", "sha256: "},
      // base64's short options with their values attached.
      {{"pack", "-w0", "-q", in60}, false, 0, "<data>\r\n" + digits80 + "\r\n</data>", ""},
      {{"pack", "-w2", "-tx", in}, false, 0, "<x>\r\nQU\r\nJD\r\n</x>", "sha256: "},
      {{"pack", "-d", in},
       false,
       2,
       "",
       "unknown option -d; pack only encodes: to decode, use oxtarn extract"},
      {{"pack", "--decode", in}, false, 2, "", "use oxtarn extract"},
      {{"-d", packed},
       false,
       2,
       "",
       "oxtarn: unknown command \"-d\": to decode, use oxtarn extract INPUT TAG OUTPUT"},
      {{"--decode"}, false, 2, "", "to decode, use oxtarn extract"},
      {{"pack", "-qx", in}, false, 2, "", "unknown option -qx"},
      // Help wherever it is asked for, before anything is read.
      {{"extract", "-h"}, false, 0, "usage: oxtarn extract ", ""},
      {{"extract", packed, "--help"}, false, 0, "usage: oxtarn extract ", ""},
      {{"check", packed, "data", "-h"}, false, 0, "usage: oxtarn check ", ""},
      {{"pack", "missing.bin", "-h"}, false, 0, "usage: oxtarn pack ", ""},
      // A request without its closing "|": the call writes nothing, as the
      // plug-in does, but the command says why.
      {{"call", "|" + packed + "|data|" + called}, false, 0, "", "the closing \"|\" is missing"},
      {{"call", "|" + packed + "|data|"}, false, 0, "", "the plug-in finds no output name"},
      {{"pack"}, true, 0, "<data>\r\nQUJD\r\n</data>\r\n", "sha256: " + abc},
      {{"pack", "-q", "-"}, true, 0, "QUJD", ""},
      {{"pack", "--quiet", in}, false, 0, "QUJD", ""},
      {{"pack", "-q", "-t", "my tag", in},
       false,
       0,
       "<my tag>",
       "oxtarn: warning: the tag \"my tag\" is not an XML name"},
      {{"pack", "-q", "-t", "1st", in}, false, 0, "<1st>", "is not an XML name"},
      {{"pack", "-q", "-t", "app.v2_x-y:z", in}, false, 0, "<app.v2_x-y:z>", ""},
      {{"--version"}, false, 0, version, ""},
      {{"-V"}, false, 0, version, ""},
      {{"version"}, false, 0, version, ""},
      {{"extract", "--sha256=" + abc, packed, "data", out}, false, 0, "", ""},
      {{"extract", "--strict", "--sha256", abc, packed, "data", out}, false, 0, "", ""},
      {{"extract", "--sha256", zeros, packed, "data", out}, false, 1, "", "oxtarn: digest: "},
      {{"check", "--sha256", abc, packed, "data"}, false, 0, "sha256:       " + abc, ""},
      {{"check", "--sha256=" + zeros, packed, "data"},
       false,
       1,
       "warning: the decoded bytes' SHA-256 is not the expected " + zeros,
       ""},
      {{"check", packed, "other"}, false, 1, "no block", ""},
      {{"check", "--sha256", "12", packed, "data"}, false, 2, "", "usage: oxtarn check "},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    // Rows without fromStdin leave standard input on /dev/null.
    const ToolRun run = RunTool(dir, c.args, c.fromStdin ? WithInput(in) : RunOptions());
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "");
    }
    // find("") is 0, so for an empty expectation only the emptiness check above counts.
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  // Both "call" rows exit 0, yet called.bin must not exist afterward.
  EXPECT_FALSE(Exists(called)) << "a request without its closing \"|\" writes nothing";
}

TEST(CommandLine, DoubleDashEndsOptionsForNamesThatStartWithADash) {
  ScratchDir dir;
  WriteFile(dir / "-in.bin", "ABC");
  RunOptions inScratch;
  // dir / "" ends in a separator; running there lets the relative name "-in.bin" find the file
  // written above.
  inScratch.folder = dir / "";
  // Without "--", "-in.bin" would be read as an option; after it, it is an input name.
  const ToolRun run = RunTool(dir, {"pack", "--", "-in.bin"}, inScratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "<data>\r\nQUJD\r\n</data>\r\n");
}

}  // namespace
// --inflate and --inflate=raw: the block's bytes are a compressed stream
// (here gzip and raw deflate of "ABC"); check says what it inflates to.
TEST(ExtractInflate, InflatesAndChecks) {
  ScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  // Three blocks in one text: "g" and "r" hold compressed streams, "p" holds plain QUJD, "ABC"
  // uncompressed.
  WriteFile(in, "<g>H4sIAAAAAAACA3N0cgYASAODowMAAAA=</g><r>c3RyBgA=</r><p>QUJD</p>");
  EXPECT_EQ(RunTool(dir, {"extract", "--inflate", in, "g", out}).status, 0);
  EXPECT_EQ(ReadFile(out), "ABC");
  EXPECT_EQ(RunTool(dir, {"extract", "--inflate=raw", in, "r", out}).status, 0);
  EXPECT_EQ(ReadFile(out), "ABC");
  const ToolRun refused = RunTool(dir, {"extract", "--inflate", in, "p", out});
  EXPECT_EQ(refused.status, 1);
  // QUJD decodes to "ABC", which starts with neither header, so inflation fails at byte 0 of the
  // decoded bytes.
  EXPECT_NE(refused.err.find("damaged: not gzip or zlib at byte 0"), std::string::npos) << refused.err;
  // out.bin still holds "ABC" from the raw run: the refused run leaves it as it was.
  EXPECT_EQ(ReadFile(out), "ABC");
  // An unknown kind after "=" is a usage error, exit 2.
  EXPECT_EQ(RunTool(dir, {"extract", "--inflate=zip", in, "g", out}).status, 2);

  // The expected digest is matched against the inflated bytes, not the block's decoded gzip bytes,
  // since only "ABC" is passed and the run must succeed.
  const ToolRun check = RunTool(dir, {"check", "--inflate", "--sha256", Sha256Hex("ABC"), in, "g"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("inflated:     3 bytes"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find(Sha256Hex("ABC")), std::string::npos) << check.out;
  const ToolRun damaged = RunTool(dir, {"check", "--inflate", in, "p"});
  EXPECT_EQ(damaged.status, 1);
  // In check the same failure is a warning on standard output with exit 1, not an error on
  // standard error.
  EXPECT_NE(damaged.out.find("warning: not gzip or zlib"), std::string::npos) << damaged.out;
}

}  // namespace oxtarn::test
