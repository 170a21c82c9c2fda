/*
 * Holds the wording and argument handling that extract and check share: name, count and digest
 * conversions for messages, failure lines built from the engine's report, and one option parser.
 * ParseArguments walks the words once. It matches each option against the caller's KnownOption
 * table into GivenOption entries and collects everything else as plain values. CheckNames then
 * checks those values. Both return -1 to let the command go on, or an exit code once help or a
 * usage error has been printed.
 */
#include "engine_words.h"

#include <cstdio>

#include "engine/messages.h"
#include "fileio/name.h"
#include "text/sha256.h"

namespace oxtarn::tool {

HostText AsHost(const std::string& text) { return HostText(text.data(), text.size()); }
std::string Number(uint64_t n) { return std::to_string(n); }
// Singular only for exactly one: Bytes(1) is "1 byte", while Bytes(0) and Bytes(2) take "bytes".
std::string Bytes(uint64_t n) { return Number(n) + (n == 1 ? " byte" : " bytes"); }

std::string CoreInputName(const std::string& name) { return name == "-" ? "CON" : name; }

std::string ShownInput(const std::string& name) {
  // The dash and any name IsStandardInputName accepts both read as "standard input"; any other
  // name is quoted, so a.xml shows as "a.xml" in quotes.
  return name == "-" || IsStandardInputName(AsHost(name)) ? "standard input" : "\"" + name + "\"";
}

std::string HexDigest(const uint8_t digest[32]) {
  char hex[2 * kSha256Size];
  FormatSha256Hex(digest, hex);
  return std::string(hex, sizeof hex);
}

std::string DescribeFailure(const ExtractOptions& options, const ExtractReport& report,
                            const std::string& input, const std::string& tag, const std::string& output) {
  char line[2048];
  const size_t n = oxtarn::DescribeFailure(options, report, AsHost(CoreInputName(input)), AsHost(tag),
                                           AsHost(output), line, sizeof line);
  return std::string(line, n);
}

namespace {

// Checks every spelling of every entry in table order and returns the first match. Null slots,
// which fill out the four spellings, are skipped.
const KnownOption* FindKnownOption(const std::string& name, const KnownOption* known, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    for (const char* spelling : known[i].names) {
      if (spelling != nullptr && name == spelling) return &known[i];
    }
  }
  return nullptr;
}

}  // namespace

int ParseArguments(const Arguments& args, const char* command, const char* usage, const char* help,
                   const KnownOption* known, size_t knownCount, std::vector<GivenOption>& options,
                   std::vector<std::string>& values) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Words not starting with '-', the lone "-" (too short to be an option) and everything after
    // "--" are values, so a file named -x must follow "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      values.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help is only noticed where an option may stand, so "--help" after "--" is a value. Printing
    // it stops the parse at once, and later words go unchecked.
    if (IsHelp(arg)) {
      std::fputs(help, stdout);
      return kExitOk;
    }
    GivenOption given{0, arg, ""};
    bool hasValue = false;
    const size_t equals = arg.find('=');
    // Only long options split at '='. "-t=x" is looked up whole, so it is unknown unless the table
    // lists that exact spelling.
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      given.name = arg.substr(0, equals);
      given.value = arg.substr(equals + 1);
      hasValue = true;
    }
    const KnownOption* option = FindKnownOption(given.name, known, knownCount);
    if (option == nullptr) return UsageError(command, "unknown option " + given.name, usage);
    // An option that takes a value and has no '=' takes the next word as it is, even a word
    // starting with '-': in "--sha256 --xml", "--xml" is the digest word.
    if (option->takesValue && !hasValue) {
      if (i + 1 == args.size()) return UsageError(command, given.name + " needs a value", usage);
      given.value = args[++i];
    } else if (!option->takesValue && hasValue) {
      return UsageError(command, given.name + " takes no value", usage);
    }
    given.id = option->id;
    options.push_back(given);
  }
  // Exit codes are 0 or more, so -1 cannot be mistaken for one.
  return -1;
}

int CheckNames(const std::vector<std::string>& values, size_t count, const char* command, const char* usage) {
  // For example, "a b" with count 3 gives "expects 3 arguments, got 2". Extra values are refused
  // the same way.
  if (values.size() != count) {
    return UsageError(command, "expects " + Number(count) + " arguments, got " + Number(values.size()),
                      usage);
  }
  for (const std::string& value : values) {
    // Every value is checked, INPUT included, not only the tags.
    if (value.find('|') != std::string::npos) {
      return UsageError(command, "a request cannot carry \"|\" (in \"" + value + "\")", usage);
    }
  }
  return -1;
}

bool ParseDigestWord(const std::string& word, uint8_t digest[32]) {
  return ParseSha256Hex(View<char>(word.data(), word.size()), digest);
}

}  // namespace oxtarn::tool
