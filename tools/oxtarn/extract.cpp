// oxtarn extract: the plug-in's extraction, through the same engine, saying
// whether it worked and why not.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "engine_words.h"
#include "files.h"
#include "plugin/engine.h"
#include "text/sha256.h"

namespace oxtarn::tool {
namespace {

constexpr char kUsage[] = "usage: oxtarn extract [--sha256 HEX] INPUT TAG OUTPUT";

constexpr char kHelp[] =
    "usage: oxtarn extract [--sha256 HEX] INPUT TAG OUTPUT\n"
    "\n"
    "Does what the plug-in does with the request |INPUT|TAG|OUTPUT|: decodes the\n"
    "Base64 between <TAG> and </TAG> in INPUT and writes the bytes as OUTPUT.\n"
    "INPUT \"-\" (or CON, as in the plug-in) reads standard input; OUTPUT \"-\"\n"
    "writes standard output. Nothing is written when INPUT holds no <TAG>.\n"
    "\n"
    "  --sha256 HEX  the decoded bytes must have this SHA-256 (64 hex digits, as\n"
    "                oxtarn pack prints it); otherwise nothing is left written\n"
    "\n"
    "Exits 0 when the output was written; otherwise 1, with one line on standard\n"
    "error naming the file and the reason. A failure leaves an existing OUTPUT\n"
    "as it was, and a new one appears only whole (standard output, devices and\n"
    "pipes are written straight through).\n";

struct Options {
  ExtractOptions engine;
  bool badDigest = false;
  std::string digestText;
};

int TakeOption(void* context, const std::string& word, const std::string* next) {
  auto& options = *static_cast<Options*>(context);
  if (word != "--sha256" || next == nullptr) return 0;
  options.digestText = *next;
  options.engine.checkDigest = true;
  options.badDigest = !ParseSha256Hex(View<char>(next->data(), next->size()), options.engine.digest);
  return 2;
}

}  // namespace

int RunExtract(const Arguments& args) {
  Options options;
  std::vector<std::string> values;
  const int stop = ParsePositional(args, "extract", kUsage, kHelp, 3, values, TakeOption, &options);
  if (stop >= 0) return stop;
  if (options.badDigest) {
    return UsageError("extract", "--sha256 takes 64 hex digits, not \"" + options.digestText + "\"", kUsage);
  }
  const std::string &input = values[0], &tag = values[1], &output = values[2];
  options.engine.toStandardOutput = IsDash(output);
  if (options.engine.toStandardOutput) SetBinaryMode(stdout);

  ExtractReport report;
  ExtractStream(AsHost(CoreInputName(input)), AsHost(tag), AsHost(output), options.engine, report);
  if (report.result == ExtractResult::kWritten) return kExitOk;
  const std::string why = DescribeFailure(options.engine, report, input, tag, output);
  std::fprintf(stderr, "oxtarn: %s\n", why.c_str());
  return kExitFailed;
}

}  // namespace oxtarn::tool
