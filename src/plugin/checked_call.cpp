#include "plugin/checked_call.h"

#include "fileio/name.h"
#include "host/host_stack.h"

namespace oxtarn {
namespace {

// The exec flags, when the installer (NSIS 2.42 on) hands them over.
ExecFlags* FlagsOf(const ExtraParameters* extra) {
  if (extra == nullptr || extra->exec_flags == nullptr) return nullptr;
  if (extra->exec_flags->plugin_api_version < kPluginApiVersion242) return nullptr;
  return extra->exec_flags;
}

// The call's last line, where the script's DetailPrint would put it. `line`
// has room for a terminator after `length` characters.
void ShowCallOutcome(const CallDisplay& display, HostChar* line, size_t length) {
  line[length] = 0;
  if (display.statusLine) SetStatusLine(display.window, line);
  if (display.detailsList) AddDetailLine(display.window, line);
}

}  // namespace

bool IsOptionWord(HostText word, const char* ascii, bool prefix) {
  size_t i = 0;
  for (; ascii[i] != 0; ++i) {
    if (i >= word.size || LowerAscii(word[i]) != HostChar(ascii[i])) return false;
  }
  return prefix || i == word.size;
}

bool OpenCallDisplay(CallDisplay& display, WindowHandle parentWindow, const ExtraParameters* extra,
                     bool quiet, HostText leadWord) {
  if (quiet) return false;
  int hidden = 0;
  if (const ExecFlags* flags = FlagsOf(extra)) {
    if (flags->silent != 0) return false;
    hidden = flags->status_update;
  }
  display.statusLine = (hidden & kStatusLineHidden) == 0;
  display.detailsList = (hidden & kDetailsListHidden) == 0;
  if (!(display.statusLine || display.detailsList)) return false;
  if (!FindInstallerWindow(parentWindow, display.window)) return false;
  // The installer's own English text for its extraction.
  static constexpr AsciiLiteral<HostChar, 10> kExtract("Extract: ");
  display.lead = leadWord.empty() ? kExtract.view() : leadWord.Tail(kTextOptionLength);
  return true;
}

void ShowCallProgress(void* context, uint64_t done, uint64_t size) {
  CallDisplay& display = *static_cast<CallDisplay*>(context);
  const uint32_t figure = ProgressFigure(done, size);
  if (!TakeProgressTurn(display.throttle, figure, TickCount())) return;
  HostChar line[kProgressLineCapacity + 1];
  const size_t length =
      FormatProgress(display.lead, display.name, figure, size != kUnknownSize, line, kProgressLineCapacity);
  line[length] = 0;
  SetStatusLine(display.window, line);
}

size_t ExtractedLine(const CallDisplay& display, HostChar* out, size_t capacity) {
  size_t length = 0;
  const HostText parts[] = {display.lead, display.name};
  for (HostText part : parts) {
    for (HostChar c : part) {
      if (length < capacity) out[length++] = c;
    }
  }
  return length;
}

size_t StartErrorLine(HostChar* out) {
  static constexpr AsciiLiteral<HostChar, 8> kError("error: ");
  const size_t length = kError.view().size;
  for (size_t i = 0; i < length; ++i) out[i] = kError.text[i];
  return length;
}

void FinishCall(bool ok, HostChar* line, size_t length, bool shown, const CallDisplay& display,
                ExtraParameters* extra) {
  if (shown) ShowCallOutcome(display, line, length);
  if (ok) {
    static constexpr AsciiLiteral<HostChar, 3> kOk("ok");
    PushHostString(kOk.view());
    return;
  }
  if (ExecFlags* flags = FlagsOf(extra)) flags->exec_error = 1;
  PushHostString(HostText(line, length));
}

void SetRebootFlag(ExtraParameters* extra) {
  if (ExecFlags* flags = FlagsOf(extra)) flags->exec_reboot = 1;
}

}  // namespace oxtarn
