// The names the command hands the shared engine, and the engine's failures in
// the same words oxtarn::Extract pushes.
#pragma once

#include <string>

#include "common/host_char.h"
#include "engine/engine.h"

namespace oxtarn::tool {

HostText AsHost(const std::string& text);

// The plug-in reads standard input for CON in any letter case; "-" says the
// same on a command line.
std::string CoreInputName(const std::string& name);

// --inflate's value: none for gzip or zlib (told by the header), "raw" for
// raw deflate; false for anything else.
bool ParseInflateWord(const std::string& value, InflateMode& mode);

// One line, without "oxtarn: ", saying why the engine did not write.
std::string DescribeFailure(const ExtractOptions& options, const ExtractReport& report,
                            const std::string& input, const std::string& tag, const std::string& output);

}  // namespace oxtarn::tool
