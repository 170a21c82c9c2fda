// One table of block contents, each tried through every way in: the plug-in's
// Extract (strict and /LENIENT) and Oxtarn, the command's extract (strict and
// --lenient) and check. Strict Extract, the strict command and check must
// agree on every row; the lenient ways must write what the reference decoder
// (the whole-file design) writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/export.h"
#include "reference/reference.h"
#include "run_tool.h"
#include "support.h"

namespace oxtarn::test {
namespace {

struct Row {
  const char* name;
  Bytes input;
  bool strictOk;       // strict extraction writes the block
  const char* reason;  // the start of strict Extract's result when it refuses
};

// "<app>" in each; the payload is "ABC" (QUJD) or "ABCD" (QUJDRA).
const Row kRows[] = {
    {"CleanWrapped", "<cfg>\r\n<app>\r\n  QUJD\r\n  RA==\r\n</app>\r\n</cfg>", true, ""},
    {"BothAlphabets", "<app>\n-_8+/w==\n</app>", true, ""},
    {"Tab", "<app>\tQUJD\t</app>", true, ""},
    {"CommentInside", "<app>\nQUJD\n<!-- v2 -->\n</app>", false, "error: damaged: an XML comment"},
    {"Cdata", "<app><![CDATA[QUJD]]></app>", false, "error: damaged: a CDATA section"},
    {"Entity", "<app>QUJD&#10;RA==</app>", false, "error: damaged: an entity"},
    {"Markup", "<app>QUJD<br/>RA==</app>", false, "error: damaged: markup"},
    {"NonAscii", "<app>QUJD\xC2\xA0RA==</app>", false, "error: damaged: a byte outside ASCII"},
    {"CutOff", "<app>\nQUJDRA==\nQUJ", false, "error: damaged: no \"</app>\""},
    {"CommentBeforeNamesTheTag", "<!-- the <app> element below -->\n<app>QUJD</app>", false,
     "error: damaged: markup"},
};

// What the installer's Extract pushes for the words, first word on top.
std::string CallExtract(const std::vector<std::string>& words) {
  HostStack stack;
  for (auto word = words.rbegin(); word != words.rend(); ++word) stack.Push(Host(*word));
  ExecFlags flags = {};
  flags.plugin_api_version = kPluginApiVersion242;
  ExtraParameters extra = {&flags};
  Extract(nullptr, stack.stringSize(), nullptr, stack.cell(), &extra);
  HostStackEntry* top = *stack.cell();
  std::string result;
  for (int i = 0; top != nullptr && i < stack.stringSize() && top->text[i] != 0; ++i) {
    result += static_cast<char>(top->text[i]);
  }
  return result;
}

Bytes OutputOr(const std::string& path, const char* absent) {
  return Exists(path) ? ReadFile(path) : Bytes(absent);
}

TEST(StrictTable, EveryWayInAgrees) {
  ScratchDir dir;
  const std::string in = dir / "in.xml", out = dir / "out.bin";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    WriteFile(in, row.input);
    // The reference: the whole-file design, which decodes leniently.
    std::filesystem::remove(out);
    reference::ExtractWholeFile(in, "app", out);
    const Bytes reference = OutputOr(out, "<absent>");

    std::filesystem::remove(out);
    const std::string strict = CallExtract({in, "app", out});
    EXPECT_EQ(strict.substr(0, row.strictOk ? 2 : std::string(row.reason).size()),
              row.strictOk ? "ok" : row.reason)
        << strict;
    EXPECT_EQ(OutputOr(out, "<absent>"), row.strictOk ? reference : Bytes("<absent>"));

    std::filesystem::remove(out);
    EXPECT_EQ(CallExtract({"/LENIENT", in, "app", out}), "ok");
    EXPECT_EQ(OutputOr(out, "<absent>"), reference) << "lenient Extract";

    std::filesystem::remove(out);
    EXPECT_EQ(RunTool(dir, {"call", "|" + in + "|app|" + out + "|"}).status, 0);
    EXPECT_EQ(OutputOr(out, "<absent>"), reference) << "Oxtarn";

    std::filesystem::remove(out);
    const ToolRun command = RunTool(dir, {"extract", in, "app", out});
    EXPECT_EQ(command.status, row.strictOk ? 0 : 1) << command.err;
    EXPECT_EQ(command.err, row.strictOk ? "" : "oxtarn: " + strict.substr(7) + "\n");
    EXPECT_EQ(OutputOr(out, "<absent>"), row.strictOk ? reference : Bytes("<absent>"));

    std::filesystem::remove(out);
    EXPECT_EQ(RunTool(dir, {"extract", "--lenient", in, "app", out}).status, 0);
    EXPECT_EQ(OutputOr(out, "<absent>"), reference) << "extract --lenient";

    const ToolRun check = RunTool(dir, {"check", in, "app"});
    EXPECT_EQ(check.status, row.strictOk ? 0 : 1) << check.out;
    EXPECT_EQ(check.out.find("warning: ") == std::string::npos, row.strictOk) << check.out;
  }
}

// The same ways in with /XML (--xml): the element a parser finds, or, where
// an entity could move it, a refusal that names the place before it. The
// lenient ways take the element as written.
struct XmlRow {
  const char* name;
  Bytes input;
  Bytes lenient;       // what the lenient ways write
  const char* reason;  // strict Extract's result when it refuses, or ""
};

const XmlRow kXmlRows[] = {
    {"InstructionInSubset", "<!DOCTYPE r [<?pi ]> <app>QUJD</app> ?>]><r><app>REVG</app></r>", "DEF", ""},
    {"ApostropheInSubsetComment", "<!DOCTYPE r [<!-- don't -->]><r><app>REVG</app></r>", "DEF", ""},
    {"EmptyElementFirst", "<r><app/><app>QUJD</app></r>", "", ""},
    {"DeclaredEntity", "<!DOCTYPE r [\n <!ENTITY e \"<app>QUJD</app>\">\n]>\n<r>&e;<app>REVG</app></r>",
     "DEF",
     "error: damaged: an entity declaration (\"<!ENTITY\") at byte 15 (line 2, column 2), before the "
     "\"<app>\" element of "},
    {"ReferenceBefore", "<!DOCTYPE r SYSTEM \"e.dtd\">\n<r>\n&lt;&#60;&e;<app>REVG</app></r>", "DEF",
     "error: damaged: an entity reference (\"&e;\") at byte 41 (line 3, column 10), before the \"<app>\" "
     "element of "},
};

TEST(StrictTable, EveryWayInAgreesWithXml) {
  ScratchDir dir;
  const std::string in = dir / "in.xml", out = dir / "out.bin";
  for (const XmlRow& row : kXmlRows) {
    SCOPED_TRACE(row.name);
    WriteFile(in, row.input);
    const bool strictOk = *row.reason == 0;

    std::filesystem::remove(out);
    const std::string strict = CallExtract({"/XML", in, "app", out});
    EXPECT_EQ(strict.substr(0, strictOk ? 2 : std::string(row.reason).size()), strictOk ? "ok" : row.reason)
        << strict;
    EXPECT_EQ(OutputOr(out, "<absent>"), strictOk ? row.lenient : Bytes("<absent>"));

    std::filesystem::remove(out);
    EXPECT_EQ(CallExtract({"/XML", "/LENIENT", in, "app", out}), "ok");
    EXPECT_EQ(OutputOr(out, "<absent>"), row.lenient) << "lenient Extract";

    std::filesystem::remove(out);
    const ToolRun command = RunTool(dir, {"extract", "--xml", in, "app", out});
    EXPECT_EQ(command.status, strictOk ? 0 : 1) << command.err;
    EXPECT_EQ(command.err, strictOk ? "" : "oxtarn: " + strict.substr(7) + "\n");
    EXPECT_EQ(OutputOr(out, "<absent>"), strictOk ? row.lenient : Bytes("<absent>"));

    std::filesystem::remove(out);
    EXPECT_EQ(RunTool(dir, {"extract", "--xml", "--lenient", in, "app", out}).status, 0);
    EXPECT_EQ(OutputOr(out, "<absent>"), row.lenient) << "extract --lenient";

    const ToolRun check = RunTool(dir, {"check", "--xml", in, "app"});
    EXPECT_EQ(check.status, strictOk ? 0 : 1) << check.out;
    EXPECT_EQ(check.out.find("warning: ") == std::string::npos, strictOk) << check.out;
  }
}

}  // namespace
}  // namespace oxtarn::test
