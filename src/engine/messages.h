// Why an extraction failed, as one line naming the failure and the file: the
// result `oxtarn::Extract` pushes, and what the command prints.
#pragma once

#include "common/host_char.h"
#include "engine/engine.h"

namespace oxtarn {

// What a message pattern may name.
struct MessageArgs {
  HostText input, tag, output, word;
  uint64_t number = 0;
  uint64_t line = 0, column = 0;  // %L, when line is not 0
  const char* what = "";          // %k
  const char* found = "";         // %q, quoted
  uint32_t systemError = 0;
  const uint8_t* digest = nullptr;
  const uint8_t* expected = nullptr;
};

// Writes `pattern` into `out` (cut to `capacity` characters) and returns the
// length. In the pattern: %i the input (quoted, or "standard input" for
// CON), %o the output and %w the word, quoted; %s "<tag>" and %e "</tag>",
// quoted; %q the `found` text, quoted; %n the number; %L " (line L, column
// C)"; %k the `what` text; %E the system's text for the error; %d and %x the
// digest and the expected one, in full (64 hex digits).
size_t FormatLine(const char* pattern, const MessageArgs& args, HostChar* out, size_t capacity);

// A failure's line starts with one of these reason words and ": ", before any
// name, so that a cut-off status line still says what failed; a script can
// act on the word alone:
//   usage     the call's words: an unknown option, a malformed /SHA256=, too few names
//   input     the input cannot be read (or a stream ran too long)
//   no-block  the input holds no start marker
//   damaged   strict: the block is not clean Base64 (a foreign byte, no end
//             marker, a pad out of place, a lone digit); with the strip, lenient
//             too: a block without its end marker; inflating: the decoded bytes
//             are no whole compressed stream (or, strict, have bytes after it)
//   digest    the decoded bytes have another SHA-256
//   output    the output cannot be created or written, or is read-only
//   in-use    another program holds the output open (Windows), past the retries
//   memory    out of memory

// What a foreign byte begins, in words ("an XML comment (\"<!--\")").
const char* DescribeForeign(Base64Foreign kind);

// The line (no "error: " before it, no line break) for a failed extraction.
size_t DescribeFailure(const ExtractOptions& options, const ExtractReport& report, HostText input,
                       HostText tag, HostText output, HostChar* out, size_t capacity);

}  // namespace oxtarn
