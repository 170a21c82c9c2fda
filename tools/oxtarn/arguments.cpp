/*
 * Parses one command's words against its CommandSyntax table. A word starting with "-" is split
 * into a name and any value attached to it, then looked up among the known spellings; if it needs
 * a value and has none, it takes the next word. Every other word is kept, in order, as a value. A
 * name missing from the table is checked against the refused list for a hint before the usage
 * error. CheckNames then checks the kept values' count and contents.
 */
#include "arguments.h"

#include <cstdio>

namespace oxtarn::tool {
namespace {

// Searches every spelling of every known option in table order and returns the first match. Null
// spellings are skipped, so an option may list fewer than four names.
const KnownOption* FindKnownOption(const std::string& name, const CommandSyntax& syntax) {
  for (size_t i = 0; i < syntax.knownCount; ++i) {
    for (const char* spelling : syntax.known[i].names) {
      if (spelling != nullptr && name == spelling) return &syntax.known[i];
    }
  }
  return nullptr;
}

// Always returns UsageError's result. A name on the refused list adds its suggested replacement to
// the message.
int UnknownOption(const std::string& name, const CommandSyntax& syntax) {
  for (size_t i = 0; i < syntax.refusedCount; ++i) {
    if (name == syntax.refused[i].name) {
      return UsageError(syntax.command, "unknown option " + name + "; " + syntax.refused[i].instead,
                        syntax.usage);
    }
  }
  return UsageError(syntax.command, "unknown option " + name, syntax.usage);
}

bool IsLongOption(const std::string& arg) { return arg.compare(0, 2, "--") == 0; }

// Splits "--name=value" and "-xvalue" (when -x takes a value) into the
// option's name and its value; true when the word held the value.
bool SplitAttachedValue(const std::string& arg, const CommandSyntax& syntax, GivenOption& given) {
  given.name = arg;
  if (IsLongOption(arg)) {
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) return false;
    given.name = arg.substr(0, equals);
    given.value = arg.substr(equals + 1);
    return true;
  }
  // Only the first two bytes are looked up. "-tdata" splits into "-t" and "data" only when -t
  // takes a value; otherwise the whole word stays the name and is reported as unknown.
  if (arg.size() <= 2) return false;
  const KnownOption* option = FindKnownOption(arg.substr(0, 2), syntax);
  if (option == nullptr || !option->takesValue) return false;
  given.name = arg.substr(0, 2);
  given.value = arg.substr(2);
  return true;
}

}  // namespace

int ParseArguments(const Arguments& args, const CommandSyntax& syntax, std::vector<GivenOption>& options,
                   std::vector<std::string>& values) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A help word before "--" prints the help and stops with success, even after other words.
    if (!optionsEnded && IsHelp(arg)) {
      std::fputs(syntax.help, stdout);
      return kExitOk;
    }
    // A word shorter than two bytes, such as "-", is a value, and so is one not starting with "-".
    // After "--" every word is a value.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      values.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    GivenOption given{0, "", ""};
    const bool hasValue = SplitAttachedValue(arg, syntax, given);
    const KnownOption* option = FindKnownOption(given.name, syntax);
    if (option == nullptr) return UnknownOption(given.name, syntax);
    // A valueOptional option never takes the next word: "--inflate raw" leaves "raw" as a value.
    if (option->takesValue && !hasValue && !option->valueOptional) {
      if (i + 1 == args.size())
        return UsageError(syntax.command, given.name + " needs a value", syntax.usage);
      given.value = args[++i];
    } else if (!option->takesValue && hasValue) {
      return UsageError(syntax.command, given.name + " takes no value", syntax.usage);
    }
    given.id = option->id;
    options.push_back(given);
  }
  // -1 means every word was taken without an exit code.
  return -1;
}

// The count is checked before the contents, so a wrong count is reported even when a value also
// holds "|".
int CheckNames(const std::vector<std::string>& values, size_t count, const CommandSyntax& syntax) {
  if (values.size() != count) {
    return UsageError(syntax.command, "expects " + Number(count) + " arguments, got " + Number(values.size()),
                      syntax.usage);
  }
  for (const std::string& value : values) {
    if (value.find('|') != std::string::npos) {
      return UsageError(syntax.command, "a request cannot carry \"|\" (in \"" + value + "\")", syntax.usage);
    }
  }
  return -1;
}

std::string Number(uint64_t n) { return std::to_string(n); }
std::string Bytes(uint64_t n) { return Number(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace oxtarn::tool
