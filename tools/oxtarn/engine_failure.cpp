/*
 * Adapts command-line strings for the shared extraction engine. It wraps them as HostText, maps
 * "-" to the CON input name, reads the --inflate value, and formats an engine failure report as
 * one line.
 */
#include "engine_failure.h"

#include "engine/messages.h"

namespace oxtarn::tool {

HostText AsHost(const std::string& text) { return HostText(text.data(), text.size()); }

std::string CoreInputName(const std::string& name) { return name == "-" ? "CON" : name; }

bool ParseInflateWord(const std::string& value, InflateMode& mode) {
  // The return value, not mode, tells whether the word was valid: empty gives kAuto and true,
  // "raw" gives kRaw and true, and "zip" also sets kRaw but returns false.
  mode = value.empty() ? InflateMode::kAuto : InflateMode::kRaw;
  return value.empty() || value == "raw";
}

std::string DescribeFailure(const ExtractOptions& options, const ExtractReport& report,
                            const std::string& input, const std::string& tag, const std::string& output) {
  // The engine writes the line into this fixed buffer and returns how many of its bytes form the
  // line, which becomes the string's length.
  char line[2048];
  const size_t n = oxtarn::DescribeFailure(options, report, AsHost(CoreInputName(input)), AsHost(tag),
                                           AsHost(output), line, sizeof line);
  return std::string(line, n);
}

}  // namespace oxtarn::tool
