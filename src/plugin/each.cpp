// oxtarn::ExtractEach: several blocks of one input in one pass, all or none.
// Its words end with "/END", found on the stack before anything is popped, so
// that a call without it leaves the script's own values where they are.
#include "plugin/each.h"

#include "common/text_line.h"
#include "engine/extract_each.h"
#include "engine/messages.h"
#include "fileio/name.h"
#include "host/window.h"
#include "plugin/progress.h"
#include "text/sha256.h"

namespace oxtarn {
namespace {

constexpr size_t kResultCapacity = 1024;
constexpr size_t kProgressLineCapacity = 300;
// The outputs' names the status line shows: what fits beside "Extract: " and
// "... 42%" on the installer's status line; the rest are counted.
constexpr size_t kNamesWidth = 48;

enum class Problem { kNone, kNoEnd, kUnknownOption, kBadDigest, kNoInput, kOddPair, kTooMany, kOutOfMemory };

struct EachCall {
  Buffer<HostChar> input;
  Buffer<HostChar> tags[kMaxEachPairs], outputs[kMaxEachPairs];
  EachPair pairs[kMaxEachPairs];
  EachPair spare;  // the digest of a pair beyond the last taken
  size_t count = 0;
  EachOptions options;
  bool quiet = false;
  Buffer<HostChar> leadWord;  // "/TEXT=lead", as given
  Buffer<HostChar> badWord;
  Problem problem = Problem::kNone;
};

void Note(EachCall& call, Problem problem) {
  if (call.problem == Problem::kNone) call.problem = problem;
}

// `word` is `ascii` (lower case) in any letter case, whole or, with `prefix`,
// as its beginning.
bool IsWord(HostText word, const char* ascii, bool prefix = false) {
  size_t i = 0;
  for (; ascii[i] != 0; ++i) {
    if (i >= word.size || LowerAscii(word[i]) != HostChar(ascii[i])) return false;
  }
  return prefix || i == word.size;
}

// The entry's text, bounded by the installer's string size.
HostText EntryText(const HostStackEntry* entry) {
  const size_t limit = g_hostContext.stringSize > 0 ? static_cast<size_t>(g_hostContext.stringSize) : 0;
  return HostText(entry->text, BoundedLength(entry->text, limit));
}

// How many words lie above "/END", read in place; false without one.
bool CountWordsToEnd(size_t& words) {
  words = 0;
  for (const HostStackEntry* e = *g_hostContext.stackTop; e != nullptr; e = e->next, ++words) {
    if (IsWord(EntryText(e), "/end")) return true;
  }
  return false;
}

bool PopWord(Buffer<HostChar>& word) {
  const bool hasText = !EntryText(*g_hostContext.stackTop).empty();
  word.Clear();
  PopHostString(word);
  return !hasText || !word.empty();
}

// An option before INPUT.
void TakeOption(EachCall& call, Buffer<HostChar>& word) {
  const HostText text = word.view();
  if (IsWord(text, "/lenient")) {
    call.options.common.strict = false;
  } else if (IsWord(text, "/strip")) {
    call.options.strip = true;
  } else if (IsWord(text, "/quiet")) {
    call.quiet = true;
  } else if (IsWord(text, "/xml")) {
    call.options.xml = true;
  } else if (IsWord(text, "/rebootok")) {
    call.options.rebootOk = true;
  } else if (IsWord(text, "/text=", true)) {
    call.leadWord = static_cast<Buffer<HostChar>&&>(word);
  } else if (call.problem == Problem::kNone) {
    call.problem = Problem::kUnknownOption;
    call.badWord = static_cast<Buffer<HostChar>&&>(word);
  }
}

// Takes `words` words (those above /END), then /END itself: options, INPUT,
// then pairs, each perhaps after its own /SHA256=.
void PopWords(EachCall& call, size_t words) {
  call.options.common.strict = true;
  enum class Next { kOption, kTag, kOutput } next = Next::kOption;
  bool digest = false;
  Buffer<HostChar> word;
  for (; words > 0; --words) {
    if (!PopWord(word)) Note(call, Problem::kOutOfMemory);
    const HostText text = word.view();
    const bool option = !text.empty() && text[0] == HostChar('/');
    if (next == Next::kOption && option) {
      TakeOption(call, word);
    } else if (next == Next::kOption) {
      call.input = static_cast<Buffer<HostChar>&&>(word);
      next = Next::kTag;
    } else if (next == Next::kTag && option && !digest && IsWord(text, "/sha256=", true)) {
      digest = true;
      EachPair& pair = call.count < kMaxEachPairs ? call.pairs[call.count] : call.spare;
      pair.checkDigest = true;
      if (!ParseSha256Hex(text.Tail(8), pair.digest) && call.problem == Problem::kNone) {
        call.problem = Problem::kBadDigest;
        call.badWord = static_cast<Buffer<HostChar>&&>(word);
      }
    } else if (next == Next::kTag) {
      if (option && call.problem == Problem::kNone) {
        call.problem = Problem::kUnknownOption;
        call.badWord = static_cast<Buffer<HostChar>&&>(word);
      } else if (call.count < kMaxEachPairs) {
        call.tags[call.count] = static_cast<Buffer<HostChar>&&>(word);
      }
      next = Next::kOutput;
    } else {
      if (call.count < kMaxEachPairs) call.outputs[call.count] = static_cast<Buffer<HostChar>&&>(word);
      ++call.count;
      digest = false;
      next = Next::kTag;
    }
  }
  PopHostString(word);  // "/END"
  if (next == Next::kOption) Note(call, Problem::kNoInput);
  if (next == Next::kOutput || digest) Note(call, Problem::kOddPair);
  if (call.count > kMaxEachPairs) Note(call, Problem::kTooMany);
  if (call.count > kMaxEachPairs) call.count = kMaxEachPairs;
  for (size_t i = 0; i < call.count; ++i) {
    call.pairs[i].tag = call.tags[i].view();
    call.pairs[i].output = call.outputs[i].view();
  }
}

const char* ProblemPattern(Problem problem) {
  switch (problem) {
    case Problem::kNoEnd:
      return "usage: no /END: nothing taken off the stack";
    case Problem::kUnknownOption:
      return "usage: unknown option %w";
    case Problem::kBadDigest:
      return "usage: malformed option %w: /SHA256= takes 64 hex digits";
    case Problem::kNoInput:
      return "usage: expects INPUT TAG OUTPUT... /END";
    case Problem::kOddPair:
      return "usage: a TAG without its OUTPUT";
    case Problem::kOutOfMemory:
      return "memory: out of memory";
    case Problem::kTooMany:
    case Problem::kNone:
      break;
  }
  return "";
}

// What the installer's window shows of the call.
struct Display {
  InstallerWindow window;
  bool statusLine = false;
  bool detailsList = false;
  HostText lead;
  HostChar names[kNamesWidth + 16];
  size_t namesSize = 0;
  ProgressThrottle throttle;
};

// "app.bin, cert.der" or, past the width, "app.bin and 3 more".
void ListNames(Display& display, const EachCall& call) {
  TextLine line{display.names, sizeof display.names / sizeof *display.names};
  for (size_t i = 0; i < call.count; ++i) {
    const HostText leaf = LeafName(call.pairs[i].output);
    if (i > 0 && line.size + 2 + leaf.size > kNamesWidth) {
      line.Add(" and ");
      line.Number(call.count - i);
      line.Add(" more");
      break;
    }
    if (i > 0) line.Add(", ");
    line.Add(leaf.size > kNamesWidth ? leaf.Head(kNamesWidth) : leaf);
  }
  display.namesSize = line.size;
}

bool OpenDisplay(Display& display, WindowHandle parent, const ExtraParameters* extra, const EachCall& call) {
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
  if (!FindInstallerWindow(parent, display.window)) return false;
  static constexpr AsciiLiteral<HostChar, 10> kExtract("Extract: ");
  display.lead = call.leadWord.empty() ? kExtract.view() : call.leadWord.view().Tail(6);
  ListNames(display, call);
  return true;
}

void ShowProgress(void* context, uint64_t done, uint64_t size) {
  Display& display = *static_cast<Display*>(context);
  const uint32_t figure = ProgressFigure(done, size);
  if (!TakeProgressTurn(display.throttle, figure, TickCount())) return;
  HostChar line[kProgressLineCapacity + 1];
  const size_t length = FormatProgress(display.lead, HostText(display.names, display.namesSize), figure,
                                       size != kUnknownSize, line, kProgressLineCapacity);
  line[length] = 0;
  SetStatusLine(display.window, line);
}

void ShowOutcome(const Display& display, HostChar* line, size_t length) {
  line[length] = 0;
  if (display.statusLine) SetStatusLine(display.window, line);
  if (display.detailsList) AddDetailLine(display.window, line);
}

void Finish(bool ok, HostChar* result, size_t length, bool shown, const Display& display,
            ExtraParameters* extra) {
  if (shown) ShowOutcome(display, result, length);
  if (ok) {
    static constexpr AsciiLiteral<HostChar, 3> kOk("ok");
    PushHostString(kOk.view());
    return;
  }
  if (extra != nullptr && extra->exec_flags != nullptr &&
      extra->exec_flags->plugin_api_version >= kPluginApiVersion242)
    extra->exec_flags->exec_error = 1;
  PushHostString(HostText(result, length));
}

}  // namespace
}  // namespace oxtarn

extern "C" void ExtractEach(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                            oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* extra) {
  using namespace oxtarn;
  InitHostContext(parentWindow, stringSize, variables, stackTop);
  EachCall call;
  size_t words = 0;
  if (CountWordsToEnd(words)) {
    PopWords(call, words);
  } else {
    call.problem = Problem::kNoEnd;
  }
  Display display;
  const bool shown = call.problem != Problem::kNoEnd && OpenDisplay(display, parentWindow, extra, call);
  HostChar result[kResultCapacity + 1];
  static constexpr AsciiLiteral<HostChar, 8> kError("error: ");
  size_t length = kError.view().size;
  for (size_t i = 0; i < length; ++i) result[i] = kError.text[i];
  if (call.problem == Problem::kTooMany) {
    length += DescribeEachUsage(EachUsage::kTooManyPairs, call.pairs, kNoPair, kNoPair, result + length,
                                kResultCapacity - length);
    Finish(false, result, length, shown, display, extra);
    return;
  }
  if (call.problem != Problem::kNone) {
    MessageArgs args;
    args.word = call.badWord.view();
    length += FormatLine(ProblemPattern(call.problem), args, result + length, kResultCapacity - length);
    Finish(false, result, length, shown, display, extra);
    return;
  }
  size_t first = kNoPair, second = kNoPair;
  const EachUsage usage =
      CheckEachWords(call.input.view(), call.pairs, call.count, call.options.strip, first, second);
  if (usage != EachUsage::kNone) {
    length += DescribeEachUsage(usage, call.pairs, first, second, result + length, kResultCapacity - length);
    Finish(false, result, length, shown, display, extra);
    return;
  }
  if (shown && display.statusLine) {
    call.options.common.progress = ShowProgress;
    call.options.common.progressContext = &display;
  }
  EachReport report;
  if (ExtractEachStream(call.input.view(), call.pairs, call.count, call.options, report) ==
      ExtractResult::kWritten) {
    TextLine line{result, kResultCapacity};
    line.Add(display.lead);
    line.Add(HostText(display.names, display.namesSize));
    Finish(true, result, line.size, shown, display, extra);
    return;
  }
  length += DescribeEachFailure(call.options, report, call.input.view(), call.pairs, result + length,
                                kResultCapacity - length);
  Finish(false, result, length, shown, display, extra);
}
