#include "engine_words.h"

#include <cstdio>

#include "fileio/fileio.h"
#include "plugin/messages.h"
#include "text/sha256.h"

namespace oxtarn::tool {

HostText AsHost(const std::string& text) { return HostText(text.data(), text.size()); }
std::string Number(uint64_t n) { return std::to_string(n); }
std::string Bytes(uint64_t n) { return Number(n) + (n == 1 ? " byte" : " bytes"); }

std::string CoreInputName(const std::string& name) { return name == "-" ? "CON" : name; }

std::string ShownInput(const std::string& name) {
  return name == "-" || IsStandardInputName(AsHost(name)) ? "standard input" : "\"" + name + "\"";
}

std::string HexDigest(const uint8_t digest[32]) {
  char hex[2 * kSha256Size];
  FormatSha256Hex(digest, hex);
  return std::string(hex, sizeof hex);
}

std::string DescribeFailure(const ExtractOptions& options, const ExtractReport& report, const std::string& input,
                            const std::string& tag, const std::string& output) {
  char line[2048];
  const size_t n = oxtarn::DescribeFailure(options, report, AsHost(CoreInputName(input)), AsHost(tag),
                                           AsHost(output), line, sizeof line);
  return std::string(line, n);
}

int ParsePositional(const Arguments& args, const char* command, const char* usage, const char* help,
                    size_t count, std::vector<std::string>& values, OptionHandler option, void* context) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && IsHelp(arg)) {
      std::fputs(help, stdout);
      return kExitOk;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      const int used = option == nullptr ? 0 : option(context, arg, i + 1 < args.size() ? &args[i + 1] : nullptr);
      if (used == 0) return UsageError(command, "unknown option " + arg, usage);
      i += static_cast<size_t>(used - 1);
    } else {
      values.push_back(arg);
    }
  }
  if (values.size() != count) {
    return UsageError(command, "expects " + Number(count) + " arguments, got " + Number(values.size()), usage);
  }
  for (const std::string& value : values) {
    if (value.find('|') != std::string::npos) {
      return UsageError(command, "a request cannot carry \"|\" (in \"" + value + "\")", usage);
    }
  }
  return -1;
}

}  // namespace oxtarn::tool
