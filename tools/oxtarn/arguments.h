// The command line of one command, parsed the same way for all commands.
#pragma once

#include <string>
#include <vector>

#include "commands.h"

namespace oxtarn::tool {

// An option a command takes: its names ("-t", "--tag", ...; null-ended) and
// whether it takes a value ("--tag=x", "--tag x", "-t x", "-tx").
struct KnownOption {
  int id;
  bool takesValue;
  const char* names[4];
  bool valueOptional = false;  // "--name" alone, or "--name=value" (never "--name value")
};

// An option a command does not take but a user may try out of habit (from
// base64, say), with what to use instead.
struct RefusedOption {
  const char* name;
  const char* instead;
};

// What a command's command line may hold, and what it says when asked.
struct CommandSyntax {
  const char* command;  // "pack"
  const char* usage;    // one line, printed after a problem
  const char* help;     // printed for -h, --help (and /? on Windows)
  const KnownOption* known;
  size_t knownCount;
  const RefusedOption* refused = nullptr;
  size_t refusedCount = 0;
};

struct GivenOption {
  int id;
  std::string name;  // as written, without "=value" or an attached value
  std::string value;
};

// The arguments of one command: options in any order among the values, "--"
// ends them, "-" is a value, a help word prints the help. A short option's
// value may follow it in the same word ("-w0", "-tdata"), a long option's
// after "=". Returns -1 to go on, or the exit code to stop with (0 after help,
// kExitUsage after printing the problem and the usage line).
int ParseArguments(const Arguments& args, const CommandSyntax& syntax, std::vector<GivenOption>& options,
                   std::vector<std::string>& values);

// For extract and check: exactly `count` values, none holding "|" (a request
// cannot carry it). Returns -1 to go on, or kExitUsage after saying why.
int CheckNames(const std::vector<std::string>& values, size_t count, const CommandSyntax& syntax);

// A count in decimal, and a count of bytes in words ("1 byte", "2 bytes").
std::string Number(uint64_t n);
std::string Bytes(uint64_t n);

}  // namespace oxtarn::tool
