// oxtarn::Extract and oxtarn::ExtractEach, the checked calls: one reading of
// their words, one window, one way to the result they push.
#pragma once

#include <cstddef>

#include "common/host_char.h"
#include "plugin/export.h"

namespace oxtarn {

// Which words a checked call takes off the stack.
enum class CallWords {
  kOnePair,     // Extract: options (a /SHA256= among them), then INPUT TAG OUTPUT
  kPairsToEnd,  // ExtractEach: options, INPUT, [/SHA256=] TAG OUTPUT pairs, /END
};

// One call's words, as taken.
struct CheckedCall;

// Runs the extraction of a call's words (checked as far as they are
// common): true when every output is in place; otherwise writes why at `out`
// (at most `capacity` characters) and sets `length`. Each call names its own,
// so that a DLL without ExtractEach links none of its engine.
using ExtractionRunner = bool (*)(CheckedCall& call, HostChar* out, size_t capacity, size_t& length);
bool ExtractOnePair(CheckedCall& call, HostChar* out, size_t capacity, size_t& length);
bool ExtractPairs(CheckedCall& call, HostChar* out, size_t capacity, size_t& length);

// Runs a checked call on the installer's stack (InitHostContext done):
// pops its words, extracts, shows it in the window, pushes "ok" or "error: "
// and why, and on failure sets the error flag.
void RunCheckedCall(CallWords words, ExtractionRunner run, WindowHandle parentWindow, ExtraParameters* extra);

}  // namespace oxtarn
