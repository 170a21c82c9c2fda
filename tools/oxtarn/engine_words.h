// What the extraction engine did, in words for a person, and the argument
// handling that extract and check share.
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "common/host_char.h"
#include "engine/engine.h"

namespace oxtarn::tool {

HostText AsHost(const std::string& text);
std::string Number(uint64_t n);
std::string Bytes(uint64_t n);

// The plug-in reads standard input for CON in any letter case; "-" says the
// same on a command line.
std::string CoreInputName(const std::string& name);
// How the input appears in a message: quoted, or "standard input".
std::string ShownInput(const std::string& name);

// Lower-case hex of a SHA-256 digest.
std::string HexDigest(const uint8_t digest[32]);

// One line, without "oxtarn: ", saying why the engine did not write.
std::string DescribeFailure(const ExtractOptions& options, const ExtractReport& report,
                            const std::string& input, const std::string& tag, const std::string& output);

// An option a command takes: its names ("-t", "--tag", ...; null-ended) and
// whether it takes a value ("--tag=x", "--tag x", "-t x").
struct KnownOption {
  int id;
  bool takesValue;
  const char* names[4];
};

struct GivenOption {
  int id;
  std::string name;  // as written, without "=value"
  std::string value;
};

// The arguments of one command, parsed the same way for all: options in any
// order among the values, "--" ends them, "-" is a value, -h/--help prints
// `help`. Returns -1 to go on, or the exit code to stop with (0 after help,
// kExitUsage after printing the problem and `usage`).
int ParseArguments(const Arguments& args, const char* command, const char* usage, const char* help,
                   const KnownOption* known, size_t knownCount, std::vector<GivenOption>& options,
                   std::vector<std::string>& values);

// For extract and check: exactly `count` values, none holding "|" (a request
// cannot carry it). Returns -1 to go on, or kExitUsage after saying why.
int CheckNames(const std::vector<std::string>& values, size_t count, const char* command, const char* usage);

// Lower-case hex of a SHA-256 digest, and the digest a command-line word
// gives (64 hex digits), or a usage error.
bool ParseDigestWord(const std::string& word, uint8_t digest[32]);

}  // namespace oxtarn::tool
