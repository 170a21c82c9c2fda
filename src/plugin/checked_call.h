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

// Runs a checked call on the installer's stack (InitHostContext done):
// pops its words, extracts, shows it in the window, pushes "ok" or "error: "
// and why, and on failure sets the error flag.
void RunCheckedCall(CallWords words, WindowHandle parentWindow, ExtraParameters* extra);

}  // namespace oxtarn
