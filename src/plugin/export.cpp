// The functions the installer calls: oxtarn::Oxtarn with "|input|tag|output|"
// on its stack, and oxtarn::Extract with its words and a result.
#include "plugin/export.h"

#include "engine/engine.h"
#include "engine/messages.h"
#include "fileio/name.h"
#include "host/window.h"
#include "plugin/progress.h"
#include "plugin/request.h"
#include "text/sha256.h"

namespace oxtarn {
namespace {

// Longest result pushed; the installer's own strings are usually 1024.
constexpr size_t kResultCapacity = 1024;
// Longest progress line: more than the status line shows.
constexpr size_t kProgressLineCapacity = 300;

static_assert(kUnknownSize == kNoPosition, "the engine's size for an input it cannot measure");

enum class WordsProblem { kNone, kUnknownOption, kBadDigest, kMissingNames, kOutOfMemory };

struct ExtractCall {
  Buffer<HostChar> input, tag, output;
  Buffer<HostChar> badWord;  // the option that was not understood
  ExtractOptions options;
  WordsProblem problem = WordsProblem::kNone;
  bool quiet = false;         // /QUIET: the window shows nothing of this call
  Buffer<HostChar> leadWord;  // "/TEXT=lead", as given
};

bool StartsWith(HostText word, const char* ascii, size_t length) {
  if (word.size < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (LowerAscii(word[i]) != HostChar(ascii[i])) return false;
  }
  return true;
}

// "/TEXT=lead": matched as a start, its lead taken after it.
constexpr char kTextOption[] = "/text=";
constexpr size_t kTextOptionLength = sizeof kTextOption - 1;

void TakeOption(ExtractCall& call, Buffer<HostChar>& word) {
  const HostText text = word.view();
  static constexpr char kLenient[] = "/lenient";
  static constexpr char kSha256[] = "/sha256=";
  static constexpr char kQuiet[] = "/quiet";
  static constexpr char kXml[] = "/xml";
  static constexpr char kRebootOk[] = "/rebootok";
  if (text.size == sizeof kLenient - 1 && StartsWith(text, kLenient, sizeof kLenient - 1)) {
    call.options.strict = false;
  } else if (text.size == sizeof kXml - 1 && StartsWith(text, kXml, sizeof kXml - 1)) {
    call.options.xml = true;
  } else if (text.size == sizeof kRebootOk - 1 && StartsWith(text, kRebootOk, sizeof kRebootOk - 1)) {
    call.options.rebootOk = true;
  } else if (text.size == sizeof kQuiet - 1 && StartsWith(text, kQuiet, sizeof kQuiet - 1)) {
    call.quiet = true;
  } else if (StartsWith(text, kTextOption, kTextOptionLength)) {
    call.leadWord = static_cast<Buffer<HostChar>&&>(word);
  } else if (StartsWith(text, kSha256, sizeof kSha256 - 1)) {
    call.options.checkDigest = true;
    if (!ParseSha256Hex(text.Tail(sizeof kSha256 - 1), call.options.digest) &&
        call.problem == WordsProblem::kNone) {
      call.problem = WordsProblem::kBadDigest;
      call.badWord = static_cast<Buffer<HostChar>&&>(word);
    }
  } else if (call.problem == WordsProblem::kNone) {
    call.problem = WordsProblem::kUnknownOption;
    call.badWord = static_cast<Buffer<HostChar>&&>(word);
  }
}

// The first character of the top entry's text (0 for an empty one). The
// entry is read in place, so that an option is told from a name even when
// its copy cannot be had.
HostChar TopFirstChar() {
  const HostStackEntry* top = *g_hostContext.stackTop;
  return g_hostContext.stringSize > 0 ? top->text[0] : HostChar(0);
}

// Pops one word; false when its text could not be copied.
bool PopWord(Buffer<HostChar>& word) {
  const bool hasText = TopFirstChar() != HostChar(0);
  word.Clear();
  PopHostString(word);
  return !hasText || !word.empty();
}

void Note(ExtractCall& call, WordsProblem problem) {
  if (call.problem == WordsProblem::kNone) call.problem = problem;
}

// Pops the options, then the three names; only the words that are its own,
// and fewer when the stack runs out.
void PopWords(ExtractCall& call) {
  call.options.strict = true;
  Buffer<HostChar> word;
  while (*g_hostContext.stackTop != nullptr && TopFirstChar() == HostChar('/')) {
    if (PopWord(word)) {
      TakeOption(call, word);
    } else {
      Note(call, WordsProblem::kOutOfMemory);
    }
  }
  Buffer<HostChar>* names[] = {&call.input, &call.tag, &call.output};
  for (Buffer<HostChar>* name : names) {
    if (*g_hostContext.stackTop == nullptr) {
      Note(call, WordsProblem::kMissingNames);
      return;
    }
    if (!PopWord(*name)) Note(call, WordsProblem::kOutOfMemory);
  }
}

const char* WordsPattern(WordsProblem problem) {
  switch (problem) {
    case WordsProblem::kUnknownOption:
      return "usage: unknown option %w (known: /LENIENT, /XML, /SHA256=hex, /QUIET, /TEXT=lead, /REBOOTOK)";
    case WordsProblem::kBadDigest:
      return "usage: malformed option %w: /SHA256= takes 64 hex digits";
    case WordsProblem::kMissingNames:
      return "usage: expects INPUT TAG OUTPUT after the options, and the stack ran out";
    case WordsProblem::kOutOfMemory:
      return "memory: out of memory";
    case WordsProblem::kNone:
      break;
  }
  return "";
}

void SetErrorFlag(ExtraParameters* extra) {
  if (extra == nullptr || extra->exec_flags == nullptr) return;
  if (extra->exec_flags->plugin_api_version < kPluginApiVersion242) return;
  extra->exec_flags->exec_error = 1;
}

// As NSIS's own File /REBOOTOK does: IfRebootFlag and Reboot see it.
void SetRebootFlag(ExtraParameters* extra) {
  if (extra == nullptr || extra->exec_flags == nullptr) return;
  if (extra->exec_flags->plugin_api_version < kPluginApiVersion242) return;
  extra->exec_flags->exec_reboot = 1;
}

void PushResult(bool ok, const HostChar* why, size_t length, ExtraParameters* extra) {
  if (ok) {
    static constexpr AsciiLiteral<HostChar, 3> kOk("ok");
    PushHostString(kOk.view());
    return;
  }
  SetErrorFlag(extra);
  PushHostString(HostText(why, length));
}

// What the installer's window shows of one call, and where.
struct Display {
  InstallerWindow window;
  bool statusLine = false;
  bool detailsList = false;
  HostText lead, name;
  ProgressThrottle throttle;
};

// False when nothing is to be shown: a quiet call, a silent installer, a
// script that set SetDetailsPrint none, or no window with both controls.
bool OpenDisplay(Display& display, WindowHandle parentWindow, const ExtraParameters* extra,
                 const ExtractCall& call) {
  if (call.quiet) return false;
  int hidden = 0;
  if (extra != nullptr && extra->exec_flags != nullptr &&
      extra->exec_flags->plugin_api_version >= kPluginApiVersion242) {
    if (extra->exec_flags->silent != 0) return false;
    hidden = extra->exec_flags->status_update;
  }
  display.statusLine = (hidden & kStatusLineHidden) == 0;
  display.detailsList = (hidden & kDetailsListHidden) == 0;
  if (!(display.statusLine || display.detailsList)) return false;
  if (!FindInstallerWindow(parentWindow, display.window)) return false;
  // The installer's own English text for its extraction.
  static constexpr AsciiLiteral<HostChar, 10> kExtract("Extract: ");
  display.lead = call.leadWord.empty() ? kExtract.view() : call.leadWord.view().Tail(kTextOptionLength);
  display.name = LeafName(call.output.view());
  return true;
}

// The engine's progress hook: the status line, when its figure changes and
// at most about ten times a second.
void ShowProgress(void* context, uint64_t done, uint64_t size) {
  Display& display = *static_cast<Display*>(context);
  const uint32_t figure = ProgressFigure(done, size);
  if (!TakeProgressTurn(display.throttle, figure, TickCount())) return;
  HostChar line[kProgressLineCapacity + 1];
  const size_t length =
      FormatProgress(display.lead, display.name, figure, size != kUnknownSize, line, kProgressLineCapacity);
  line[length] = 0;
  SetStatusLine(display.window, line);
}

// The call's last line, where the script's DetailPrint would put it. `line`
// has room for a terminator after `length` characters.
void ShowOutcome(const Display& display, HostChar* line, size_t length) {
  line[length] = 0;
  if (display.statusLine) SetStatusLine(display.window, line);
  if (display.detailsList) AddDetailLine(display.window, line);
}

// The lead and the output's name, as the details list says a file was extracted.
size_t ExtractedLine(const Display& display, HostChar* out, size_t capacity) {
  size_t length = 0;
  const HostText parts[] = {display.lead, display.name};
  for (HostText part : parts) {
    for (HostChar c : part) {
      if (length < capacity) out[length++] = c;
    }
  }
  return length;
}

}  // namespace
}  // namespace oxtarn

extern "C" void Oxtarn(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                       oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* /*extra*/) {
  using namespace oxtarn;
  InitHostContext(parentWindow, stringSize, variables, stackTop);
  Buffer<HostChar> request;
  PopHostString(request);
  ProcessRequest(request.view());
}

extern "C" void Extract(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                        oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* extra) {
  using namespace oxtarn;
  InitHostContext(parentWindow, stringSize, variables, stackTop);
  ExtractCall call;
  PopWords(call);
  Display display;
  const bool shown = OpenDisplay(display, parentWindow, extra, call);
  HostChar result[kResultCapacity + 1];  // and a terminator for the window
  static constexpr AsciiLiteral<HostChar, 8> kError("error: ");
  size_t length = kError.view().size;
  for (size_t i = 0; i < length; ++i) result[i] = kError.text[i];
  if (call.problem != WordsProblem::kNone) {
    MessageArgs args;
    args.word = call.badWord.view();
    length += FormatLine(WordsPattern(call.problem), args, result + length, kResultCapacity - length);
    if (shown) ShowOutcome(display, result, length);
    PushResult(false, result, length, extra);
    return;
  }
  if (shown && display.statusLine) {
    call.options.progress = ShowProgress;
    call.options.progressContext = &display;
  }
  ExtractReport report;
  ExtractStream(call.input.view(), call.tag.view(), call.output.view(), call.options, report);
  if (report.result == ExtractResult::kWritten) {
    if (report.atReboot) SetRebootFlag(extra);
    if (shown) ShowOutcome(display, result, ExtractedLine(display, result, kResultCapacity));
    PushResult(true, nullptr, 0, extra);
    return;
  }
  length += DescribeFailure(call.options, report, call.input.view(), call.tag.view(), call.output.view(),
                            result + length, kResultCapacity - length);
  if (shown) ShowOutcome(display, result, length);
  PushResult(false, result, length, extra);
}
