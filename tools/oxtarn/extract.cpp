// oxtarn extract: the plug-in's extraction, through the same engine, saying
// whether it worked and why not.
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "digest_hex.h"
#include "engine/engine.h"
#include "engine/extract_each.h"
#include "engine_failure.h"
#include "files.h"
#include "text/sha256.h"

namespace oxtarn::tool {
namespace {

// The single usage line printed after every usage error, on both the single-pair and the
// several-pair path.
constexpr char kUsage[] =
    "usage: oxtarn extract [--lenient] [--xml] [--inflate[=raw]] [--sha256 HEX] [--strip] [--if-diff] INPUT "
    "TAG "
    "OUTPUT [TAG OUTPUT]...";

// Printed unchanged by the argument parser for -h or --help; the fputs call adds no newline, so
// the text ends with its own.
constexpr char kHelp[] =
    "usage: oxtarn extract [--lenient] [--xml] [--inflate[=raw]] [--sha256 HEX] [--if-diff] INPUT TAG "
    "OUTPUT\n"
    "       oxtarn extract [--lenient] [--xml] [--inflate[=raw]] [--strip] [--if-diff] INPUT TAG OUTPUT [TAG "
    "OUTPUT]...\n"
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
    "  --xml         as Extract /XML: the block is the text of the first element\n"
    "                <TAG ...>: comments skipped, CDATA unwrapped; strict refuses\n"
    "                a child element and any reference but to white space; with\n"
    "                several pairs, each TAG an element and --strip empties it\n"
    "  --inflate     as Extract /INFLATE: the decoded bytes are a gzip or zlib\n"
    "                stream (told by its header), and OUTPUT is what it inflates\n"
    "                to; a stream not whole and checked is refused as damaged\n"
    "  --inflate=raw as /INFLATE=RAW: a raw deflate stream (with several pairs,\n"
    "                either applies to every pair)\n"
    "  --sha256 HEX  the decoded (or inflated) bytes must have this SHA-256 (64 hex digits, as\n"
    "                oxtarn pack prints it); otherwise nothing is left written\n"
    "  --strip       once every output is in place, rewrite INPUT without the\n"
    "                blocks' content (the markers stay: <TAG></TAG>); a UTF-16\n"
    "                INPUT stays UTF-16\n"
    "  --if-diff     as Extract /IFDIFF: an OUTPUT that already holds exactly\n"
    "                the decoded bytes is left alone (not written, renamed or\n"
    "                touched), and \"OUTPUT unchanged\" is printed\n"
    "\n"
    "With several TAG OUTPUT pairs (at most 16) it does what oxtarn::ExtractEach\n"
    "does: INPUT is read once, the first block of each TAG goes to its OUTPUT,\n"
    "and no OUTPUT is put in place unless every block was found and whole. The\n"
    "blocks are taken one after another in the text: once a block ends, the\n"
    "search for the remaining tags goes on after it.\n"
    "\n"
    "Exits 0 when the output was written; 1 otherwise, with one line on standard\n"
    "error that starts with the reason word Extract gives (input, no-block,\n"
    "damaged, digest, output, memory) and names the file; 2 on a usage error. A\n"
    "failure leaves an existing OUTPUT as it was, and a new one appears only\n"
    "whole (standard output, devices and pipes are written straight through).\n";

// Matched against GivenOption::id; the values only need to differ from one another.
enum OptionId { kLenient, kStrict, kSha256, kXml, kStrip, kIfDiff, kInflate };

// These spellings are the only ones the parser accepts for extract. --sha256 and --inflate carry
// values; the others are flags.
constexpr KnownOption kOptions[] = {
    {kLenient, false, {"--lenient"}},      {kStrict, false, {"--strict"}},
    {kSha256, true, {"--sha256"}},         {kXml, false, {"--xml"}},
    {kStrip, false, {"--strip"}},          {kIfDiff, false, {"--if-diff"}},
    {kInflate, true, {"--inflate"}, true},
};

// The option count is computed from the array, so a new kOptions entry needs no other edit here.
constexpr CommandSyntax kSyntax{"extract", kUsage, kHelp, kOptions, sizeof kOptions / sizeof *kOptions};

// Goes to standard output, since an unchanged output still counts as success (exit 0).
void SayUnchanged(const std::string& what) { std::printf("%s unchanged\n", what.c_str()); }

// Used before any option is applied, so --strip alone is enough to select the several-pair path.
bool HasOption(const std::vector<GivenOption>& given, int id) {
  for (const GivenOption& option : given) {
    if (option.id == id) return true;
  }
  return false;
}

// oxtarn extract with several pairs or --strip, through ExtractEachStream.
int RunExtractEach(const std::vector<GivenOption>& given, const std::vector<std::string>& values,
                   const char* usage) {
  EachOptions options;
  // Strict unless --lenient is given, as on the single-pair path.
  options.common.strict = true;
  for (const GivenOption& option : given) {
    // Each of --lenient and --strict sets strict anew, so the last one wins: "--strict --lenient"
    // ends lenient.
    if (option.id == kLenient || option.id == kStrict) options.common.strict = option.id == kStrict;
    if (option.id == kStrip) options.strip = true;
    if (option.id == kXml) options.common.xml = true;
    if (option.id == kIfDiff) options.common.ifDiff = true;
    // A digest is only checked on the single-pair path; here it is a usage error even with one
    // pair under --strip.
    if (option.id == kSha256) return UsageError("extract", "--sha256 takes a single TAG OUTPUT pair", usage);
    // ParseInflateWord sets options.common.inflate, which is copied into every pair below.
    if (option.id == kInflate && !ParseInflateWord(option.value, options.common.inflate))
      return UsageError("extract", "--inflate takes no value or \"raw\", not \"" + option.value + "\"",
                        usage);
  }
  // INPUT plus whole pairs means an odd count of at least 3: five values give two pairs, while
  // four leave a TAG without an OUTPUT.
  if (values.size() < 3 || values.size() % 2 == 0) {
    return UsageError(
        "extract", "expects INPUT and TAG OUTPUT pairs, got " + Number(values.size()) + " arguments", usage);
  }
  const std::string input = CoreInputName(values[0]);
  // With five values this makes (5 - 1) / 2 = 2 pairs; pair i takes its tag from values[1 + 2i]
  // and its output from values[2 + 2i].
  std::vector<EachPair> pairs((values.size() - 1) / 2);
  for (size_t i = 0; i < pairs.size(); ++i) {
    pairs[i].tag = AsHost(values[1 + 2 * i]);
    pairs[i].output = AsHost(values[2 + 2 * i]);
    pairs[i].inflate = options.common.inflate;
    // A dash OUTPUT is refused before any input is opened or read.
    if (IsDash(values[2 + 2 * i])) {
      return UsageError("extract", "with several pairs each OUTPUT is a file, not standard output", usage);
    }
  }
  // CheckEachWords sets these to the pair indexes a refusal concerns, or leaves kNoPair, so that
  // DescribeEachUsage can name them.
  size_t first = kNoPair, second = kNoPair;
  // Runs the engine's checks on the words before anything is read, so a refused request ends as a
  // usage error (exit 2) rather than a failure (exit 1).
  const EachUsage refused =
      CheckEachWords(AsHost(input), pairs.data(), pairs.size(), options.strip, first, second);
  char line[2048];
  if (refused != EachUsage::kNone) {
    const std::string why(
        line, DescribeEachUsage(refused, AsHost(input), pairs.data(), first, second, line, sizeof line));
    // Only the text after the first ": " is kept, because UsageError adds its own "oxtarn extract:
    // " prefix.
    return UsageError("extract", why.substr(why.find(": ") + 2), usage);
  }
  EachReport report;
  // kWritten also covers outputs left alone under --if-diff; report.unchanged counts them, giving
  // lines such as "1 of 2 outputs unchanged".
  if (ExtractEachStream(AsHost(input), pairs.data(), pairs.size(), options, report) ==
      ExtractResult::kWritten) {
    if (report.unchanged > 0)
      SayUnchanged(Number(report.unchanged) + " of " + Number(pairs.size()) + " outputs");
    return kExitOk;
  }
  // Reuses the same buffer for the failure line; the engine returns the length it used.
  const size_t n = DescribeEachFailure(options, report, AsHost(input), pairs.data(), line, sizeof line);
  std::fprintf(stderr, "oxtarn: %s\n", std::string(line, n).c_str());
  return kExitFailed;
}

}  // namespace

int RunExtract(const Arguments& args) {
  ExtractOptions engine;
  // Strict by default; only --lenient turns it off.
  engine.strict = true;
  std::vector<GivenOption> given;
  std::vector<std::string> values;
  // stop is 0 after help or kExitUsage after a usage error; -1 means the arguments parsed.
  int stop = ParseArguments(args, kSyntax, given, values);
  if (stop >= 0) return stop;
  // Several pairs, or --strip: the one-pass extraction of ExtractEach.
  if (values.size() > 3 || HasOption(given, kStrip)) return RunExtractEach(given, values, kUsage);
  // Only three or fewer values reach this point, so the check catches too few values and any "|".
  stop = CheckNames(values, 3, kSyntax);
  if (stop >= 0) return stop;
  for (const GivenOption& option : given) {
    // The last of --lenient and --strict wins, as on the several-pair path.
    if (option.id == kLenient || option.id == kStrict) engine.strict = option.id == kStrict;
    if (option.id == kXml) engine.xml = true;
    if (option.id == kIfDiff) engine.ifDiff = true;
    if (option.id == kInflate && !ParseInflateWord(option.value, engine.inflate))
      return UsageError("extract", "--inflate takes no value or \"raw\", not \"" + option.value + "\"",
                        kUsage);
    // Everything below this line concerns --sha256 only.
    if (option.id != kSha256) continue;
    // The flag is set before the word is parsed, but a bad word returns at once, so the engine
    // never runs with an unparsed digest.
    engine.checkDigest = true;
    if (!ParseDigestWord(option.value, engine.digest)) {
      return UsageError("extract", "--sha256 takes 64 hex digits, not \"" + option.value + "\"", kUsage);
    }
  }
  const std::string &input = values[0], &tag = values[1], &output = values[2];
  // Standard output is switched to binary so that Windows text mode cannot alter the bytes;
  // SetBinaryMode does nothing on other systems.
  engine.toStandardOutput = IsDash(output);
  if (engine.toStandardOutput) SetBinaryMode(stdout);

  ExtractReport report;
  // The call's return value is not used; report.result carries the outcome tested below.
  ExtractStream(AsHost(CoreInputName(input)), AsHost(tag), AsHost(output), engine, report);
  if (report.result == ExtractResult::kWritten) {
    // On this path report.unchanged is tested as a flag for the one output, which is named in the
    // message.
    if (report.unchanged) SayUnchanged(output);
    return kExitOk;
  }
  // Takes the input name as given; DescribeFailure maps "-" through CoreInputName itself.
  const std::string why = DescribeFailure(engine, report, input, tag, output);
  std::fprintf(stderr, "oxtarn: %s\n", why.c_str());
  return kExitFailed;
}

}  // namespace oxtarn::tool
