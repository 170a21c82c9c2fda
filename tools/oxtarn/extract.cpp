// oxtarn extract: the plug-in's extraction, through the same engine, saying
// whether it worked and why not.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "engine/engine.h"
#include "engine_words.h"
#include "files.h"
#include "text/sha256.h"

namespace oxtarn::tool {
namespace {

constexpr char kUsage[] = "usage: oxtarn extract [--lenient] [--xml] [--sha256 HEX] INPUT TAG OUTPUT";

constexpr char kHelp[] =
    "usage: oxtarn extract [--lenient] [--xml] [--sha256 HEX] INPUT TAG OUTPUT\n"
    "\n"
    "Does what oxtarn::Extract does: decodes the Base64 between <TAG> and </TAG>\n"
    "in INPUT and writes the bytes as OUTPUT. INPUT \"-\" (or CON, as in the\n"
    "plug-in) reads standard input; OUTPUT \"-\" writes standard output. Nothing\n"
    "is written when INPUT holds no <TAG>.\n"
    "\n"
    "It is strict, as the plug-in's Extract is: the block must end with </TAG>\n"
    "and hold only Base64 digits (either alphabet), \"=\" padding at its end and\n"
    "white space; anything else (markup, a comment, CDATA, an entity, a byte\n"
    "outside ASCII, a pad out of place) refuses it.\n"
    "\n"
    "  --lenient     decode as oxtarn::Oxtarn and /LENIENT do: every other byte\n"
    "                skipped, a block without </TAG> runs to the end\n"
    "  --strict      the default, said explicitly\n"
    "  --sha256 HEX  the decoded bytes must have this SHA-256 (64 hex digits, as\n"
    "                oxtarn pack prints it); otherwise nothing is left written\n"
    "\n"
    "Exits 0 when the output was written; 1 otherwise, with one line on standard\n"
    "error that starts with the reason word Extract gives (input, no-block,\n"
    "damaged, digest, output, memory) and names the file; 2 on a usage error. A\n"
    "failure leaves an existing OUTPUT as it was, and a new one appears only\n"
    "whole (standard output, devices and pipes are written straight through).\n";

enum OptionId { kLenient, kStrict, kSha256, kXml };

constexpr KnownOption kOptions[] = {
    {kLenient, false, {"--lenient"}},
    {kStrict, false, {"--strict"}},
    {kSha256, true, {"--sha256"}},
    {kXml, false, {"--xml"}},
};

}  // namespace

int RunExtract(const Arguments& args) {
  ExtractOptions engine;
  engine.strict = true;
  std::vector<GivenOption> given;
  std::vector<std::string> values;
  int stop = ParseArguments(args, "extract", kUsage, kHelp, kOptions, sizeof kOptions / sizeof *kOptions,
                            given, values);
  if (stop < 0) stop = CheckNames(values, 3, "extract", kUsage);
  if (stop >= 0) return stop;
  for (const GivenOption& option : given) {
    if (option.id == kLenient || option.id == kStrict) engine.strict = option.id == kStrict;
    if (option.id == kXml) engine.xml = true;
    if (option.id != kSha256) continue;
    engine.checkDigest = true;
    if (!ParseDigestWord(option.value, engine.digest)) {
      return UsageError("extract", "--sha256 takes 64 hex digits, not \"" + option.value + "\"", kUsage);
    }
  }
  const std::string &input = values[0], &tag = values[1], &output = values[2];
  engine.toStandardOutput = IsDash(output);
  if (engine.toStandardOutput) SetBinaryMode(stdout);

  ExtractReport report;
  ExtractStream(AsHost(CoreInputName(input)), AsHost(tag), AsHost(output), engine, report);
  if (report.result == ExtractResult::kWritten) return kExitOk;
  const std::string why = DescribeFailure(engine, report, input, tag, output);
  std::fprintf(stderr, "oxtarn: %s\n", why.c_str());
  return kExitFailed;
}

}  // namespace oxtarn::tool
