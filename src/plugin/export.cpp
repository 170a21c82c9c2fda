// The functions the installer calls: oxtarn::Oxtarn with "|input|tag|output|"
// on its stack, and oxtarn::Extract with its words and a result.
#include "plugin/export.h"

#include "engine/engine.h"
#include "engine/messages.h"
#include "fileio/name.h"
#include "plugin/checked_call.h"
#include "plugin/request.h"
#include "text/sha256.h"

namespace oxtarn {
namespace {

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

void TakeOption(ExtractCall& call, Buffer<HostChar>& word) {
  const HostText text = word.view();
  static constexpr char kSha256[] = "/sha256=";
  if (IsOptionWord(text, "/lenient")) {
    call.options.strict = false;
  } else if (IsOptionWord(text, "/xml")) {
    call.options.xml = true;
  } else if (IsOptionWord(text, "/rebootok")) {
    call.options.rebootOk = true;
  } else if (IsOptionWord(text, "/quiet")) {
    call.quiet = true;
  } else if (IsOptionWord(text, kTextOption, true)) {
    call.leadWord = static_cast<Buffer<HostChar>&&>(word);
  } else if (IsOptionWord(text, kSha256, true)) {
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
  CallDisplay display;
  const bool shown = OpenCallDisplay(display, parentWindow, extra, call.quiet, call.leadWord.view());
  display.name = LeafName(call.output.view());
  HostChar result[kResultCapacity + 1];  // and a terminator for the window
  size_t length = StartErrorLine(result);
  if (call.problem != WordsProblem::kNone) {
    MessageArgs args;
    args.word = call.badWord.view();
    length += FormatLine(WordsPattern(call.problem), args, result + length, kResultCapacity - length);
    FinishCall(false, result, length, shown, display, extra);
    return;
  }
  if (shown && display.statusLine) {
    call.options.progress = ShowCallProgress;
    call.options.progressContext = &display;
  }
  ExtractReport report;
  ExtractStream(call.input.view(), call.tag.view(), call.output.view(), call.options, report);
  if (report.result == ExtractResult::kWritten) {
    if (report.atReboot) SetRebootFlag(extra);
    FinishCall(true, result, ExtractedLine(display, result, kResultCapacity), shown, display, extra);
    return;
  }
  length += DescribeFailure(call.options, report, call.input.view(), call.tag.view(), call.output.view(),
                            result + length, kResultCapacity - length);
  FinishCall(false, result, length, shown, display, extra);
}
