// Why an extraction failed, as one line naming the failure and the file: the
// result `oxtarn::Extract` pushes, and what the command prints.
#pragma once

#include "common/host_char.h"
#include "plugin/engine.h"

namespace oxtarn {

// What a message pattern may name.
struct MessageArgs {
  HostText input, tag, output, word;
  uint64_t number = 0;
  uint32_t systemError = 0;
  const uint8_t* digest = nullptr;
  const uint8_t* expected = nullptr;
};

// Writes `pattern` into `out` (cut to `capacity` characters) and returns the
// length. In the pattern: %i the input (quoted, or "standard input" for
// CON), %o the output and %w the word, quoted; %s "<tag>" and %e "</tag>",
// quoted; %n the number; %E the system's text for the error; %d and %x the
// digest and the expected one, in hex.
size_t FormatLine(const char* pattern, const MessageArgs& args, HostChar* out, size_t capacity);

// The line (no "error: " before it, no line break) for a failed extraction.
size_t DescribeFailure(const ExtractOptions& options, const ExtractReport& report, HostText input, HostText tag,
                       HostText output, HostChar* out, size_t capacity);

}  // namespace oxtarn
