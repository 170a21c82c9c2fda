// oxtarn::Extract called as an installer calls it: its words on a stack built
// the way the installer builds it, above a word of the script's own, with the
// installer's exec flags behind the extra parameters, on files in a scratch
// folder. What it pushes, what it leaves of the stack, the error flag, and
// what it writes, which with /LENIENT or on a whole block is what Oxtarn
// writes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugin/export.h"
#include "support.h"
#include "text/sha256.h"

namespace oxtarn::test {
namespace {

constexpr const char* kOld = "old";  // an output there before the call, which must be kept

// SHA-256 of "ABC" and of the empty message.
constexpr const char* kShaAbc = "b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78";
constexpr const char* kShaEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The names a case writes as {in}, {out}, {missing} and {nofolder}, and the
// digests as {abc} and {empty}, made real.
class Names {
 public:
  explicit Names(const ScratchDir& dir)
      : in_(dir / "in.txt"),
        out_(dir / "out.bin"),
        missing_(dir / "missing.txt"),
        noFolder_(dir / "no-such-folder/out.bin") {}
  const std::string& in() const { return in_; }
  const std::string& out() const { return out_; }

  std::string Expand(std::string text) const {
    const std::pair<const char*, std::string> values[] = {{"{in}", in_},           {"{out}", out_},
                                                          {"{missing}", missing_}, {"{nofolder}", noFolder_},
                                                          {"{abc}", kShaAbc},      {"{empty}", kShaEmpty}};
    for (const auto& [key, value] : values) {
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, strlen(key), value);
    }
    return text;
  }

 private:
  std::string in_, out_, missing_, noFolder_;
};

// The installer's side of one call: a stack, its exec flags and what the
// call left there.
class Installer {
 public:
  explicit Installer(int apiVersion = kPluginApiVersion242, int errorFlag = 0) {
    flags_.plugin_api_version = apiVersion;
    flags_.exec_error = errorFlag;
  }

  HostStack& stack() { return stack_; }
  ExecFlags& flags() { return flags_; }
  ExtraParameters* extra() { return &extra_; }

  // Pushes the words so that the first is on top, as the script's call
  // line does.
  void PushWords(const std::vector<std::string>& words) {
    for (auto word = words.rbegin(); word != words.rend(); ++word) stack_.Push(Host(*word));
  }

  void CallExtract(ExtraParameters* extra) {
    Extract(nullptr, stack_.stringSize(), nullptr, stack_.cell(), extra);
  }
  void CallExtract() { CallExtract(&extra_); }

  // Takes the top entry off, as the script's Pop does.
  HostString Pop() {
    HostStackEntry* top = *stack_.cell();
    if (top == nullptr) return Host("<empty stack>");
    HostString text;
    for (int i = 0; i < stack_.stringSize() && top->text[i] != 0; ++i) text += top->text[i];
    *stack_.cell() = top->next;
    ReleaseHostEntry(top);
    return text;
  }

 private:
  HostStack stack_;
  ExecFlags flags_ = {};
  ExtraParameters extra_ = {&flags_};
};

// What Oxtarn writes for the same input and tag.
Bytes OxtarnOutput(const ScratchDir& dir, const std::string& in, const std::string& tag) {
  const std::string out = dir / "oxtarn.bin";
  HostStack stack;
  stack.Push(Host("|" + in + "|" + tag + "|" + out + "|"));
  Oxtarn(nullptr, stack.stringSize(), nullptr, stack.cell(), nullptr);
  return OutputOf(out);
}

struct ExtractCase {
  const char* name;
  const char* text;                // in.txt, or nullptr for none
  std::vector<const char*> words;  // as the call line writes them
  const char* result;              // the line pushed
  const char* output;              // out.bin afterwards (hex), kAbsent, or kOld (written before, kept)
  bool systemMessage = false;      // `result` is followed by the system's text for the failure
  bool runsOut = false;            // the stack runs out: no word of the script's own below
  bool oldOutput = false;          // out.bin holds "old" before the call (implied by kOld)
};

bool Succeeded(const ExtractCase& c) { return std::string(c.result) == "ok"; }

class ExtractCallTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractCallTest, PushesOneResultAndWritesOrNot) {
  const ExtractCase& c = GetParam();
  ScratchDir dir;
  const Names names(dir);
  if (c.text != nullptr) WriteFile(names.in(), c.text);
  if (c.oldOutput || c.output == std::string(kOld)) WriteFile(names.out(), kOld);
  std::vector<std::string> words;
  for (const char* word : c.words) words.push_back(names.Expand(word));

  Installer installer;
  if (!c.runsOut) installer.stack().Push(Host("sentinel"));
  installer.PushWords(words);
  installer.CallExtract();

  EXPECT_EQ(installer.stack().depth(), c.runsOut ? 1u : 2u) << "its own words taken, one result pushed";
  const HostString result = installer.Pop();
  const HostString expected = Host(names.Expand(c.result));
  if (c.systemMessage) {
    EXPECT_EQ(result.substr(0, expected.size()), expected);
    EXPECT_GT(result.size(), expected.size()) << "the system's message follows";
  } else {
    EXPECT_EQ(result, expected);
  }
  EXPECT_EQ(result.find_first_of(Host("\r\n")), HostString::npos) << "one line";
  if (!c.runsOut) {
    EXPECT_EQ(installer.Pop(), Host("sentinel"));
  }
  EXPECT_EQ(installer.stack().depth(), 0u);
  EXPECT_EQ(installer.flags().exec_error, Succeeded(c) ? 0 : 1);
  EXPECT_EQ(installer.flags().exec_reboot, 0) << "no output held open here";

  const Bytes out = OutputOf(names.out());
  EXPECT_EQ(out == kAbsent || out == kOld ? out : Hex(out), c.output);
  if (Succeeded(c)) {
    // The tag stands before OUTPUT, and before a closing /END.
    const size_t tag = words.size() - (words.back()[0] == '/' ? 3 : 2);
    EXPECT_EQ(out, OxtarnOutput(dir, names.in(), words[tag])) << "as Oxtarn writes";
  }
}

// Block offsets in the lines count from the input's first byte: "<data>" is 0
// to 5, the block begins at 6.
const ExtractCase kExtractCases[] = {
    // Whole blocks as strict takes them (what each kind of input gives is engine_test's table): the
    // bytes Oxtarn writes.
    {"Block", "xx<data>QUJD</data>yy", {"{in}", "data", "{out}"}, "ok", "41 42 43"},
    {"CrLfLinesUrlSafe",
     "<data>\r\nQUJD\r\n-_8=\r\n</data>",
     {"{in}", "data", "{out}"},
     "ok",
     "41 42 43 FB FF"},
    {"UnpaddedEnd", "<data>QUJDRA</data>", {"{in}", "data", "{out}"}, "ok", "41 42 43 44"},
    {"EmptyBlock", "<data></data>", {"{in}", "data", "{out}"}, "ok", ""},
    // The window's options change nothing else (and no window is found here).
    {"QuietAndLead",
     "<data>QUJD</data>",
     {"/quiet", "/TEXT=Entpacken: ", "/Text=", "{in}", "data", "{out}"},
     "ok",
     "41 42 43"},
    // /QUIETERROR keeps the line out of the window only: the script still gets it.
    {"QuietErrorStillPushesTheLine",
     "<data>QUJD</data>",
     {"/QuietError", "/SHA256={empty}", "{in}", "data", "{out}"},
     "error: digest: the decoded bytes have SHA-256 {abc}, not {empty}: nothing written from \"{in}\"",
     kOld},
    {"QuietErrorOnSuccess", "<data>QUJD</data>", {"/QUIETERROR", "{in}", "data", "{out}"}, "ok", "41 42 43"},
    // Nothing here holds the output open: /REBOOTOK, in any letter case, has nothing to do.
    {"RebootOk",
     "<data>QUJD</data>",
     {"/RebootOK", "{in}", "data", "{out}"},
     "ok",
     "41 42 43",
     false,
     false,
     true},
    // Shorter than the old output: what was there is gone, not overwritten in part.
    {"ReplacesOldOutput", "<data>QUI=</data>", {"{in}", "data", "{out}"}, "ok", "41 42", false, false, true},

    // Words that say no: nothing read, an old output kept.
    {"UnknownOption",
     "<data>QUJD</data>",
     {"/FAST", "{in}", "data", "{out}"},
     "error: usage: unknown option \"/FAST\" (known: /LENIENT, /XML, /SHA256=hex, /INFLATE[=RAW], /QUIET, "
     "/QUIETERROR, "
     "/TEXT=lead, "
     "/REBOOTOK, /IFDIFF)",
     kOld},
    {"RebootOkIsOneWord",
     "<data>QUJD</data>",
     {"/REBOOTOKAY", "{in}", "data", "{out}"},
     "error: usage: unknown option \"/REBOOTOKAY\" (known: /LENIENT, /XML, /SHA256=hex, /INFLATE[=RAW], "
     "/QUIET, /QUIETERROR, "
     "/TEXT=lead, "
     "/REBOOTOK, /IFDIFF)",
     kOld},
    // An option is its whole word: one that only starts like a known one is unknown.
    {"LongerThanLenient",
     "<data>QUJD</data>",
     {"/LENIENTxyz", "{in}", "data", "{out}"},
     "error: usage: unknown option \"/LENIENTxyz\" (known: /LENIENT, /XML, /SHA256=hex, /INFLATE[=RAW], "
     "/QUIET, /QUIETERROR, "
     "/TEXT=lead, "
     "/REBOOTOK, /IFDIFF)",
     kOld},
    {"LongerThanQuiet",
     "<data>QUJD</data>",
     {"/quieter", "{in}", "data", "{out}"},
     "error: usage: unknown option \"/quieter\" (known: /LENIENT, /XML, /SHA256=hex, /INFLATE[=RAW], /QUIET, "
     "/QUIETERROR, "
     "/TEXT=lead, "
     "/REBOOTOK, /IFDIFF)",
     kOld},
    {"FirstUnknownOptionNamed",
     "<data>QUJD</data>",
     {"/LENIENT", "/x", "/y", "{in}", "data", "{out}"},
     "error: usage: unknown option \"/x\" (known: /LENIENT, /XML, /SHA256=hex, /INFLATE[=RAW], /QUIET, "
     "/QUIETERROR, "
     "/TEXT=lead, "
     "/REBOOTOK, /IFDIFF)",
     kOld},
    {"ShortDigest",
     "<data>QUJD</data>",
     {"/SHA256=b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df7", "{in}", "data", "{out}"},
     "error: usage: malformed option "
     "\"/SHA256=b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df7\": "
     "/SHA256= takes 64 hex digits",
     kOld},
    {"DigestNotHex",
     "<data>QUJD</data>",
     {"/sha256=g5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78", "{in}", "data", "{out}"},
     "error: usage: malformed option "
     "\"/sha256=g5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78\": "
     "/SHA256= takes 64 hex digits",
     kOld},
    // A call line that ends as ExtractEach's does: /END is taken with the words, and ends them.
    {"EndAfterThePair", "<data>QUJD</data>", {"{in}", "data", "{out}", "/End"}, "ok", "41 42 43"},
    {"EndBeforeTheOutput",
     "<data>QUJD</data>",
     {"{in}", "data", "/END"},
     "error: usage: expects INPUT TAG OUTPUT after the options, before /END",
     kOld},
    {"EndAfterOptions",
     "<data>QUJD</data>",
     {"/LENIENT", "/END"},
     "error: usage: expects INPUT TAG OUTPUT after the options, before /END",
     kOld},
    {"StackRunsOutAfterTwoNames",
     "<data>QUJD</data>",
     {"{in}", "data"},
     "error: usage: expects INPUT TAG OUTPUT after the options, and the stack ran out",
     kOld,
     false,
     true},
    {"StackRunsOutAfterOptions",
     "<data>QUJD</data>",
     {"/LENIENT", "/SHA256={abc}"},
     "error: usage: expects INPUT TAG OUTPUT after the options, and the stack ran out",
     kOld,
     false,
     true},
    {"EmptyStack",
     "<data>QUJD</data>",
     {},
     "error: usage: expects INPUT TAG OUTPUT after the options, and the stack ran out",
     kOld,
     false,
     true},

    // The input.
    {"InputCannotBeRead", nullptr, {"{missing}", "data", "{out}"}, "error: input: ", kOld, true},
    {"NoStartMarker",
     "xxQUJDyy",
     {"{in}", "data", "{out}"},
     "error: no-block: no \"<data>\" in \"{in}\"",
     kOld},
    {"EmptyInput",
     "",
     {"{in}", "data", "{out}"},
     "error: no-block: no \"<data>\" in \"{in}\", which is empty",
     kOld},

    // Strict: a block that is not whole is refused, nothing written.
    {"NoEndMarker",
     "<data>QUJD\r\n",
     {"{in}", "data", "{out}"},
     "error: damaged: no \"</data>\" after \"<data>\" in \"{in}\"",
     kAbsent},
    {"PadEndsDecodingEarly",
     "<data>QQ==QUJD</data>",
     {"{in}", "data", "{out}"},
     "error: damaged: the \"=\" at byte 8 ends decoding before more Base64 digits, in \"{in}\"",
     kAbsent},
    {"PadInSecondPlace",
     "<data>QUJDR===</data>",
     {"{in}", "data", "{out}"},
     "error: damaged: the \"=\" at byte 11 stands in the first or second place of a group of four, in "
     "\"{in}\"",
     kAbsent},
    {"PadInFirstPlace",
     "<data>QUJD=QUJ</data>",
     {"{in}", "data", "{out}"},
     "error: damaged: the \"=\" at byte 10 stands in the first or second place of a group of four, in "
     "\"{in}\"",
     kAbsent},
    {"LoneDigit",
     "<data>QUJDR</data>",
     {"{in}", "data", "{out}"},
     "error: damaged: the block ends with a lone Base64 digit, in \"{in}\"",
     kAbsent},

    // Strict: only Base64, pads and white space; the first other byte is named,
    // with its line and column.
    {"CommentInBlock",
     "<data>\nQUJD\n<!-- v2 -->\n</data>",
     {"{in}", "data", "{out}"},
     "error: damaged: an XML comment (\"<!--\") at byte 12 (line 3, column 1), where only Base64 and white "
     "space belong, in the \"<data>\" block of \"{in}\"",
     kAbsent},
    {"NonAsciiInBlock",
     "<data>QU\xC3\xA9JD</data>",
     {"{in}", "data", "{out}"},
     "error: damaged: a byte outside ASCII at byte 8 (line 1, column 9), where only Base64 and white space "
     "belong, in the \"<data>\" block of \"{in}\"",
     kAbsent},

    // /LENIENT: the same blocks, written as Oxtarn writes them.
    {"LenientNoEndMarker", "<data>QUJD\r\nRE", {"/LENIENT", "{in}", "data", "{out}"}, "ok", "41 42 43 44"},
    {"LenientCutMidGroup",
     "<data>\r\nQUJDREVG\r\nR0",
     {"/lenient", "{in}", "data", "{out}"},
     "ok",
     "41 42 43 44 45 46 47"},
    {"LenientPadEndsDecodingEarly",
     "<data>QQ==QUJD</data>",
     {"/Lenient", "{in}", "data", "{out}"},
     "ok",
     "41"},
    {"LenientPadInFirstPlace",
     "<data>QUJD=QUJ</data>",
     {"/LENIENT", "{in}", "data", "{out}"},
     "ok",
     "41 42 43 FD 05 09"},
    {"LenientLoneDigit", "<data>QUJDR</data>", {"/LENIENT", "{in}", "data", "{out}"}, "ok", "41 42 43 FF"},

    // /SHA256=: checked on the decoded bytes, in any letter case.
    {"DigestMatches", "<data>QUJD</data>", {"/SHA256={abc}", "{in}", "data", "{out}"}, "ok", "41 42 43"},
    {"DigestOfEmptyBlock", "<data></data>", {"/Sha256={empty}", "{in}", "data", "{out}"}, "ok", ""},
    {"DigestUpperCaseHex",
     "<data>QUJD</data>",
     {"/sHA256=B5D4045C3F466FA91FE2CC6ABE79232A1A57CDF104F7A26E716E0A1E2789DF78", "{in}", "data", "{out}"},
     "ok",
     "41 42 43"},
    {"DigestWithLenient",
     "<data>QUJD",
     {"/SHA256={abc}", "/LENIENT", "{in}", "data", "{out}"},
     "ok",
     "41 42 43"},
    {"DigestMismatch",
     "<data>QUJDRA==</data>",
     {"/SHA256={abc}", "{in}", "data", "{out}"},
     "error: digest: the decoded bytes have SHA-256 "
     "e12e115acf4552b2568b55e93cbd39394c4ef81c82447fafc997882a02d23677, not {abc}: nothing written from "
     "\"{in}\"",
     kAbsent},
    // The output.
    {"OutputCannotBeWritten",
     "<data>QUJD</data>",
     {"{in}", "data", "{nofolder}"},
     "error: output: ",
     kAbsent,
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExtractCallTest, ::testing::ValuesIn(kExtractCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The error flag: set by a failing call, left as it was by a succeeding one,
// and never touched through an installer older than the flags' version or
// without extra parameters.
struct FlagCase {
  const char* name;
  int apiVersion;
  bool withExtra;
  int flagBefore;
  bool fails;
  int flagAfter;
};

class ExtractFlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ExtractFlagTest, SetOnlyOnFailure) {
  const FlagCase& c = GetParam();
  ScratchDir dir;
  const Names names(dir);
  WriteFile(names.in(), c.fails ? "no block" : "<data>QUJD</data>");
  Installer installer(c.apiVersion, c.flagBefore);
  installer.PushWords({names.in(), "data", names.out()});
  installer.CallExtract(c.withExtra ? installer.extra() : nullptr);
  EXPECT_EQ(installer.Pop(),
            Host(c.fails ? "error: no-block: no \"<data>\" in \"" + names.in() + "\"" : "ok"));
  EXPECT_EQ(installer.flags().exec_error, c.flagAfter);
}

const FlagCase kFlagCases[] = {
    {"FailureSets", kPluginApiVersion242, true, 0, true, 1},
    {"FailureKeepsSet", kPluginApiVersion242, true, 1, true, 1},
    {"SuccessKeepsClear", kPluginApiVersion242, true, 0, false, 0},
    {"SuccessKeepsSet", kPluginApiVersion242, true, 1, false, 1},
    {"LaterApiVersion", 0x00020000, true, 0, true, 1},
    {"ApiVersionZero", 0, true, 0, true, 0},
    {"ApiVersionJustBelow", kPluginApiVersion242 - 1, true, 0, true, 0},
    {"NoExtraParameters", kPluginApiVersion242, false, 0, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExtractFlagTest, ::testing::ValuesIn(kFlagCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ExtractFlags, NullExecFlagsIsNotFollowed) {
  ScratchDir dir;
  Installer installer;
  installer.PushWords({dir / "missing.txt", "data", dir / "out.bin"});
  ExtraParameters noFlags = {nullptr};
  installer.CallExtract(&noFlags);
  EXPECT_EQ(installer.Pop().substr(0, 14), Host("error: input: "));
}

// A digest is known only after the last byte, when the output already holds
// more than one chunk: on a mismatch all of it goes; on a match all of it stays.
TEST(ExtractDigest, CheckedOverManyChunks) {
  ScratchDir dir;
  const Names names(dir);
  const Bytes payload = RandomBytes(11, (size_t(5) << 19) + 7);
  WriteFile(names.in(), "<data>\r\n" + EncodeBase64(payload, false, 76, "\r\n") + "</data>");
  Installer installer;
  installer.PushWords({std::string("/SHA256=") + kShaAbc, names.in(), "data", names.out()});
  installer.CallExtract();
  const HostString result = installer.Pop();
  EXPECT_EQ(result.substr(0, 15), Host("error: digest: "));
  EXPECT_FALSE(Exists(names.out()));
  EXPECT_EQ(installer.flags().exec_error, 1);

  installer.PushWords({"/SHA256=" + Sha256Hex(payload), names.in(), "data", names.out()});
  installer.CallExtract();
  EXPECT_EQ(installer.Pop(), Host("ok"));
  EXPECT_EQ(OutputOf(names.out()), payload);
}

// A mismatch on an input whose name nearly fills the installer's string: the
// result still fits it, and what is cut is the end of the name, never a digit
// of either digest. The line is made the same way on every system; the name,
// padded with "./", opens as it is only where names may be that long without
// a "\\?\" prefix, so the native build runs it.
#if !defined(_WIN32)
TEST(ExtractDigest, LongInputNameIsCutNotTheDigests) {
  ScratchDir dir;
  std::string folder = dir / "";
  while (folder.size() < 900) folder += "./";
  const std::string in = folder + "in.txt";
  WriteFile(in, "<data>QUJDRA==</data>");
  Installer installer;
  installer.PushWords({std::string("/SHA256=") + kShaAbc, in, "data", dir / "out.bin"});
  installer.CallExtract();
  const HostString result = installer.Pop();
  const HostString digests =
      Host(std::string("SHA-256 e12e115acf4552b2568b55e93cbd39394c4ef81c82447fafc997882a02d23677, not ") +
           kShaAbc + ": nothing written from \"" + folder.substr(0, 600));
  EXPECT_NE(result.find(digests), HostString::npos);
  EXPECT_LT(result.size(), size_t(installer.stack().stringSize()));
  EXPECT_EQ(result.find(Host("in.txt")), HostString::npos) << "the name's end is cut";
}
#endif

// /INFLATE and /INFLATE=RAW, in any letter case: the block's bytes inflated
// (gzip of "ABC", raw deflate of "ABC"); bytes that are no compressed stream
// are refused as damaged, the old output kept.
TEST(ExtractInflate, InflatesOrRefusesAsDamaged) {
  const struct {
    const char* text;
    const char* option;
    const char* result;
    Bytes output;
  } kCases[] = {
      {"<data>H4sIAAAAAAACA3N0cgYASAODowMAAAA=</data>", "/INFLATE", "ok", "ABC"},
      {"<data>c3RyBgA=</data>", "/inflate=raw", "ok", "ABC"},
      {"<data>QUJD</data>", "/Inflate",
       "error: damaged: not gzip or zlib at byte 0 of the compressed stream decoded from the \"<data>\" "
       "block "
       "of \"{in}\": nothing written",
       kOld},
      {"<data>c3RyBgA=</data>", "/INFLATE=ZIP",
       "error: usage: unknown option \"/INFLATE=ZIP\" (known: /LENIENT, /XML, /SHA256=hex, /INFLATE[=RAW], "
       "/QUIET, /QUIETERROR, /TEXT=lead, /REBOOTOK, /IFDIFF)",
       kOld},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.option);
    ScratchDir dir;
    const Names names(dir);
    WriteFile(names.in(), c.text);
    WriteFile(names.out(), kOld);
    Installer installer;
    installer.PushWords({c.option, names.in(), "data", names.out()});
    installer.CallExtract();
    EXPECT_EQ(installer.Pop(), Host(names.Expand(c.result)));
    EXPECT_EQ(ReadFile(names.out()), c.output);
  }
}

}  // namespace
}  // namespace oxtarn::test
