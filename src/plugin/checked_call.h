// What oxtarn::Extract and oxtarn::ExtractEach share: their options' words,
// what the installer's window shows of a call, and the result pushed back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/host_char.h"
#include "host/window.h"
#include "plugin/export.h"
#include "plugin/progress.h"

namespace oxtarn {

// Longest result pushed; the installer's own strings are usually 1024.
constexpr size_t kResultCapacity = 1024;
// Longest progress line: more than the status line shows.
constexpr size_t kProgressLineCapacity = 300;

// `word` is `ascii` (lower case) in any letter case, whole or, with `prefix`,
// as its beginning.
bool IsOptionWord(HostText word, const char* ascii, bool prefix = false);

// "/TEXT=lead": matched as a start, its lead taken after it.
constexpr char kTextOption[] = "/text=";
constexpr size_t kTextOptionLength = sizeof kTextOption - 1;

// What the installer's window shows of one call, and where.
struct CallDisplay {
  InstallerWindow window;
  bool statusLine = false;
  bool detailsList = false;
  HostText lead, name;  // "Extract: " (or /TEXT='s lead) and the output's name
  ProgressThrottle throttle;
};

// False when nothing is to be shown: a quiet call, a silent installer, a
// script that set SetDetailsPrint none, or no window with both controls.
// `leadWord` is the call's "/TEXT=lead", or empty.
bool OpenCallDisplay(CallDisplay& display, WindowHandle parentWindow, const ExtraParameters* extra,
                     bool quiet, HostText leadWord);

// The engine's progress hook (its context a CallDisplay): the status line,
// when its figure changes and at most about ten times a second.
void ShowCallProgress(void* context, uint64_t done, uint64_t size);

// The lead and the name, as the details list says a file was extracted.
size_t ExtractedLine(const CallDisplay& display, HostChar* out, size_t capacity);

// Puts "error: " at `out`, which has room for kResultCapacity characters
// and a terminator; returns its length.
size_t StartErrorLine(HostChar* out);

// Ends the call: the window (when `shown`) gets `line`, and the stack "ok",
// or `line` with the installer's error flag set. `line` has room for a
// terminator after `length` characters.
void FinishCall(bool ok, HostChar* line, size_t length, bool shown, const CallDisplay& display,
                ExtraParameters* extra);

// As NSIS's own File /REBOOTOK does: IfRebootFlag and Reboot see it.
void SetRebootFlag(ExtraParameters* extra);

}  // namespace oxtarn
