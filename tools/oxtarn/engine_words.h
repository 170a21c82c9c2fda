// What the extraction engine did, in words for a person, and the argument
// handling that extract and check share.
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "common/host_char.h"
#include "plugin/engine.h"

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
std::string DescribeFailure(const ExtractOptions& options, const ExtractReport& report, const std::string& input,
                            const std::string& tag, const std::string& output);

// Positional arguments and "--"; help and unknown options are handled here.
// `option` is called for each other word starting with "-" (more than "-"):
// it takes the word and the next argument (`next` is null at the end) and
// returns the arguments it used (1 or 2), or 0 to reject the word.
// Returns -1 to go on, or the exit code to stop with.
using OptionHandler = int (*)(void* context, const std::string& word, const std::string* next);
int ParsePositional(const Arguments& args, const char* command, const char* usage, const char* help,
                    size_t count, std::vector<std::string>& values, OptionHandler option = nullptr,
                    void* context = nullptr);

}  // namespace oxtarn::tool
