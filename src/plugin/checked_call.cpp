#include "plugin/checked_call.h"

#include "common/text_line.h"
#include "engine/extract_each.h"
#include "engine/messages.h"
#include "fileio/name.h"
#include "host/window.h"
#include "plugin/progress.h"
#include "text/sha256.h"

namespace oxtarn {
namespace {

static_assert(kUnknownSize == kNoPosition, "the engine's size for an input it cannot measure");

// Longest result pushed; the installer's own strings are usually 1024.
constexpr size_t kResultCapacity = 1024;
// Longest progress line: more than the status line shows.
constexpr size_t kProgressLineCapacity = 300;
// Several outputs' names as the status line shows them: what fits beside
// "Extract: " and "... 42%" on the installer's status line; the rest are
// counted.
constexpr size_t kNamesWidth = 48;

// The options' words, in any letter case; one that ends with "=" takes a
// value after it. /QUIETERROR keeps a failure's English line out of the
// window, for a script that shows its own sentence.
enum CallOption {
  kLenient,
  kXml,
  kRebootOk,
  kIfDiff,
  kQuiet,
  kQuietError,
  kStrip,
  kText,
  kSha256,
  kInflate,
  kInflateRaw,
  kNotAnOption
};
constexpr const char* kOptionWords[kNotAnOption] = {
    "/lenient", "/xml",   "/rebootok", "/ifdiff",  "/quiet",      "/quieterror",
    "/strip",   "/text=", "/sha256=",  "/inflate", "/inflate=raw"};
constexpr size_t kTextOptionLength = sizeof "/text=" - 1;

}  // namespace

enum class CallProblem {
  kNone,
  kNoEnd,
  kUnknownOption,
  kBadDigest,
  kMissingNames,
  kShortBeforeEnd,
  kNoInput,
  kOddPair,
  kOutOfMemory
};

// One call's words, as taken.
struct CheckedCall {
  CallWords words;
  Buffer<HostChar> input;
  // The pairs' words; past kMaxEachPairs the last slot takes each further
  // pair's, which are only counted.
  Buffer<HostChar> tags[kMaxEachPairs + 1], outputs[kMaxEachPairs + 1];
  EachPair pairs[kMaxEachPairs + 1];
  size_t count = 0;  // the pairs given
  EachOptions options;
  bool given[kText] = {};     // the options without a value, by CallOption
  Buffer<HostChar> leadWord;  // "/TEXT=lead", as given
  Buffer<HostChar> badWord;   // the option refused
  CallProblem problem = CallProblem::kNone;
  bool atReboot = false;  // an output waits beside its name for the next start
  size_t unchanged = 0;   // /IFDIFF: outputs that held their bytes already

  size_t Slot() const { return count < kMaxEachPairs ? count : kMaxEachPairs; }
};

namespace {

// The first problem counts, with the word it refused, if it names one.
void Note(CheckedCall& call, CallProblem problem, Buffer<HostChar>& word) {
  if (call.problem != CallProblem::kNone || problem == CallProblem::kNone) return;
  call.problem = problem;
  call.badWord = static_cast<Buffer<HostChar>&&>(word);
}

// `word` is `ascii` (lower case) in any letter case: whole or, when `ascii`
// ends with "=", as its beginning.
bool IsOptionWord(HostText word, const char* ascii) {
  size_t i = 0;
  for (; ascii[i] != 0; ++i) {
    if (i >= word.size || LowerAscii(word[i]) != HostChar(ascii[i])) return false;
  }
  return ascii[i - 1] == '=' || i == word.size;
}

// The top entry is the word "/END", in any letter case.
bool TopIsEnd() { return IsOptionWord(HostEntryText(*g_hostContext.stackTop), "/end"); }

// The top entry's text starts an option. Read in place, so that an option is
// told from a name even when its copy cannot be had.
bool TopIsOption() {
  const HostText top = HostEntryText(*g_hostContext.stackTop);
  return !top.empty() && top[0] == HostChar('/');
}

// What an option word asks for: one of `kOptionWords`, or kNotAnOption.
CallOption FindOption(HostText word) {
  size_t i = 0;
  while (i < kNotAnOption && !IsOptionWord(word, kOptionWords[i])) ++i;
  return CallOption(i);
}

// An option word: before INPUT the call's own (ExtractEach's /STRIP,
// Extract's /SHA256= and /INFLATE), after it the /SHA256= and /INFLATE of
// ExtractEach's next pair, each once. Returns what is wrong with it, if
// anything; `pairWords` says a pair's word waits for its TAG.
CallProblem TakeOption(CheckedCall& call, Buffer<HostChar>& word, bool beforeInput, bool& pairWords) {
  const bool each = call.words == CallWords::kPairsToEnd;
  const CallOption option = FindOption(word.view());
  EachPair& pair = call.pairs[call.Slot()];
  const bool inflate = option == kInflate || option == kInflateRaw;
  const bool taken =
      beforeInput
          ? option < kStrip || option == kText || (each ? option == kStrip : option == kSha256 || inflate)
          : (option == kSha256 && !pair.checkDigest) || (inflate && pair.inflate == InflateMode::kNone);
  if (!taken) return CallProblem::kUnknownOption;
  pairWords = each;
  if (inflate) {
    pair.inflate = option == kInflate ? InflateMode::kAuto : InflateMode::kRaw;
  } else if (option == kText) {
    call.leadWord = static_cast<Buffer<HostChar>&&>(word);
  } else if (option == kSha256) {
    pair.checkDigest = true;  // one per pair; Extract's last one counts
    if (!ParseSha256Hex(word.view().Tail(sizeof "/sha256=" - 1), pair.digest)) return CallProblem::kBadDigest;
  } else {
    call.given[option] = true;
  }
  return CallProblem::kNone;
}

// Pops at most `words` words, fewer when the stack runs out: options, INPUT,
// then pairs, each perhaps after its own /SHA256=; Extract stops after its
// one pair.
void PopWords(CheckedCall& call, size_t words) {
  const bool each = call.words == CallWords::kPairsToEnd;
  enum class Next { kOption, kTag, kOutput } next = Next::kOption;
  bool digest = false;  // a pair's /SHA256= or /INFLATE waits for its TAG
  Buffer<HostChar> word;
  for (; words > 0 && *g_hostContext.stackTop != nullptr && (each || call.count == 0); --words) {
    // Extract takes no list, but a call line written as a list's, ending
    // with /END, must not leave /END behind: before the pair is whole it
    // ends the words, and nothing below it is taken.
    if (!each && TopIsEnd()) {
      PopHostString(word);
      Note(call, CallProblem::kShortBeforeEnd, word);
      break;
    }
    const bool option = TopIsOption() && (next == Next::kOption || (each && next == Next::kTag));
    CallProblem problem = PopHostString(word) ? CallProblem::kNone : CallProblem::kOutOfMemory;
    if (option) {
      const CallProblem refused = TakeOption(call, word, next == Next::kOption, digest);
      if (problem == CallProblem::kNone) problem = refused;
      // An unknown word where a TAG belongs stands in the TAG's place.
      if (refused == CallProblem::kUnknownOption && next == Next::kTag) next = Next::kOutput;
    } else {
      const size_t slot = call.Slot();
      Buffer<HostChar>& name = next == Next::kOption ? call.input
                               : next == Next::kTag  ? call.tags[slot]
                                                     : call.outputs[slot];
      name = static_cast<Buffer<HostChar>&&>(word);
      if (next == Next::kOutput) {
        // Past kMaxEachPairs the last slot starts again for the next pair.
        if (++call.count >= kMaxEachPairs) {
          call.pairs[kMaxEachPairs].checkDigest = false;
          call.pairs[kMaxEachPairs].inflate = InflateMode::kNone;
        }
        digest = false;
      }
      next = next == Next::kTag ? Next::kOutput : Next::kTag;
    }
    Note(call, problem, word);
  }
  EachOptions& o = call.options;
  o.common.strict = !call.given[kLenient];
  o.common.xml = call.given[kXml];
  o.common.rebootOk = call.given[kRebootOk];
  o.common.ifDiff = call.given[kIfDiff];
  o.strip = call.given[kStrip];
  CallProblem missing = CallProblem::kNone;  // words the call still lacks
  if (!each) {
    if (call.count == 0) missing = CallProblem::kMissingNames;
    // After the pair, /END closes the call line.
    if (call.count == 1 && *g_hostContext.stackTop != nullptr && TopIsEnd()) PopHostString(word);
  } else {
    PopHostString(word);  // "/END"
    if (next == Next::kOption) {
      missing = CallProblem::kNoInput;
    } else if (next == Next::kOutput || digest) {
      missing = CallProblem::kOddPair;
    }
  }
  Note(call, missing, word);
  for (size_t i = 0; i <= kMaxEachPairs; ++i) {
    call.pairs[i].tag = call.tags[i].view();
    call.pairs[i].output = call.outputs[i].view();
  }
}

// How many words lie above "/END", read in place; false without one.
bool CountWordsToEnd(size_t& words) {
  words = 0;
  for (const HostStackEntry* e = *g_hostContext.stackTop; e != nullptr; e = e->next, ++words) {
    if (IsOptionWord(HostEntryText(e), "/end")) return true;
  }
  return false;
}

const char* ProblemPattern(CallProblem problem) {
  switch (problem) {
    case CallProblem::kNoEnd:
      return "usage: no /END: nothing taken off the stack";
    case CallProblem::kUnknownOption:
      return "usage: unknown option %w%k";
    case CallProblem::kBadDigest:
      return "usage: malformed option %w: /SHA256= takes 64 hex digits";
    case CallProblem::kMissingNames:
      return "usage: expects INPUT TAG OUTPUT after the options, and the stack ran out";
    case CallProblem::kShortBeforeEnd:
      return "usage: expects INPUT TAG OUTPUT after the options, before /END";
    case CallProblem::kNoInput:
      return "usage: expects INPUT TAG OUTPUT... /END";
    case CallProblem::kOddPair:
      return "usage: a TAG without its OUTPUT";
    case CallProblem::kOutOfMemory:
      return "memory: out of memory";
    case CallProblem::kNone:
      break;
  }
  return "";
}

// What the installer's window shows of one call, and where.
struct CallDisplay {
  InstallerWindow window;
  bool statusLine = false;
  bool detailsList = false;
  HostText lead, name;     // "Extract: " (or /TEXT='s lead) and the outputs' names
  bool inflating = false;  // some pair's block is compressed: the line adds its inflated size
  ProgressThrottle throttle;
};

// The exec flags, when the installer (NSIS 2.42 on) hands them over.
ExecFlags* FlagsOf(const ExtraParameters* extra) {
  if (extra == nullptr || extra->exec_flags == nullptr) return nullptr;
  if (extra->exec_flags->plugin_api_version < kPluginApiVersion242) return nullptr;
  return extra->exec_flags;
}

// Finds where the call is shown; neither place for a quiet call, a silent
// installer, a script that set SetDetailsPrint none, or no window with both
// controls.
void OpenCallDisplay(CallDisplay& display, WindowHandle parentWindow, const ExtraParameters* extra,
                     const CheckedCall& call) {
  if (call.given[kQuiet]) return;
  int hidden = 0;
  if (const ExecFlags* flags = FlagsOf(extra)) {
    if (flags->silent != 0) return;
    hidden = flags->status_update;
  }
  const bool statusLine = (hidden & kStatusLineHidden) == 0;
  const bool detailsList = (hidden & kDetailsListHidden) == 0;
  if (!(statusLine || detailsList) || !FindInstallerWindow(parentWindow, display.window)) return;
  display.statusLine = statusLine;
  display.detailsList = detailsList;
  // The installer's own English text for its extraction.
  static constexpr AsciiLiteral<HostChar, 10> kExtract("Extract: ");
  display.lead = call.leadWord.empty() ? kExtract.view() : call.leadWord.view().Tail(kTextOptionLength);
}

// The engine's progress hook (its context a CallDisplay): the status line,
// when its figure changes and at most about ten times a second. The inflated
// size, when there is one, follows the figure's steps.
void ShowCallProgress(void* context, uint64_t done, uint64_t size, uint64_t inflated) {
  CallDisplay& display = *static_cast<CallDisplay*>(context);
  const uint32_t figure = ProgressFigure(done, size);
  if (!TakeProgressTurn(display.throttle, figure, TickCount())) return;
  HostChar line[kProgressLineCapacity + 1];
  const size_t length =
      FormatProgress(display.lead, display.name, figure, size != kUnknownSize,
                     display.inflating ? inflated : kNotInflating, line, kProgressLineCapacity);
  line[length] = 0;
  SetStatusLine(display.window, line);
}

// The output's name, whole; of several, "app.bin, cert.der" or, past the
// width, "app.bin and 3 more".
HostText ListNames(const CheckedCall& call, HostChar* names, size_t capacity) {
  if (call.count == 1) return LeafName(call.pairs[0].output);
  TextLine line{names, capacity};
  // More pairs than a call takes are refused before anything is shown.
  for (size_t i = 0; i < call.count && i < kMaxEachPairs; ++i) {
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
  return HostText(names, line.size);
}

// Extract's one pair and ExtractEach's pairs run the same extraction; only
// ExtractEach's words are checked as a list's (Extract takes a "*" tag, and
// an OUTPUT that names INPUT, which it replaces once read).
bool RunExtraction(CheckedCall& call, HostChar* out, size_t capacity, size_t& length) {
  if (call.words == CallWords::kPairsToEnd) {
    size_t first = kNoPair, second = kNoPair;
    const EachUsage usage =
        CheckEachWords(call.input.view(), call.pairs, call.count, call.options.strip, first, second);
    if (usage != EachUsage::kNone) {
      length = DescribeEachUsage(usage, call.input.view(), call.pairs, first, second, out, capacity);
      return false;
    }
  }
  EachReport report;
  ExtractEachStream(call.input.view(), call.pairs, call.count, call.options, report);
  call.atReboot = report.atReboot;
  call.unchanged = report.unchanged;
  if (report.result == ExtractResult::kWritten) return true;
  length = DescribeEachFailure(call.options, report, call.input.view(), call.pairs, out, capacity);
  return false;
}

// "Extract: app.bin unchanged"; of several, "(1 unchanged)" unless all were.
void SayUnchanged(TextLine& line, const CheckedCall& call) {
  if (call.unchanged == 0) return;
  if (call.unchanged == call.count) {
    line.Add(" unchanged");
    return;
  }
  line.Add(" (");
  line.Number(call.unchanged);
  line.Add(" unchanged)");
}

}  // namespace

void RunCheckedCall(CallWords words, WindowHandle parentWindow, ExtraParameters* extra) {
  CheckedCall call{};
  call.words = words;
  size_t count = ~size_t(0);
  if (words == CallWords::kOnePair || CountWordsToEnd(count)) {
    PopWords(call, count);
  } else {
    call.problem = CallProblem::kNoEnd;
  }
  // Without /END its words were not read: their /QUIET may be among them.
  CallDisplay display;
  if (call.problem != CallProblem::kNoEnd) OpenCallDisplay(display, parentWindow, extra, call);
  HostChar line[kResultCapacity + 1];  // and a terminator for the window
  TextLine result{line, kResultCapacity};
  result.Add("error: ");
  HostChar* const out = line + result.size;
  const size_t room = kResultCapacity - result.size;
  bool ok = false;
  if (call.problem != CallProblem::kNone) {
    MessageArgs args;
    args.word = call.badWord.view();
    if (words == CallWords::kOnePair) {
      args.what =
          " (known: /LENIENT, /XML, /SHA256=hex, /INFLATE[=RAW], /QUIET, /QUIETERROR, /TEXT=lead, /REBOOTOK, "
          "/IFDIFF)";
    }
    result.size += FormatLine(ProblemPattern(call.problem), args, out, room);
  } else {
    HostChar names[kNamesWidth + 16];
    display.name = ListNames(call, names, sizeof names / sizeof *names);
    if (display.statusLine) {
      call.options.common.progress = ShowCallProgress;
      call.options.common.progressContext = &display;
      for (size_t i = 0; i < call.count; ++i)
        display.inflating |= call.pairs[i].inflate != InflateMode::kNone;
    }
    size_t length = 0;
    ok = RunExtraction(call, out, room, length);
    result.size += length;
    if (ok && call.atReboot) {
      if (ExecFlags* flags = FlagsOf(extra)) flags->exec_reboot = 1;  // as Delete /REBOOTOK does
    }
    if (ok) {
      // The window's last line, where the script's DetailPrint would put it.
      result.size = 0;
      result.Add(display.lead);
      result.Add(display.name);
      SayUnchanged(result, call);
    }
  }
  line[result.size] = 0;
  // A failure's line still goes to the script, which may show its own.
  const bool shown = ok || !call.given[kQuietError];
  if (display.statusLine && shown) SetStatusLine(display.window, line);
  if (display.detailsList && shown) AddDetailLine(display.window, line);
  if (ok) {
    static constexpr AsciiLiteral<HostChar, 3> kOk("ok");
    PushHostString(kOk.view());
    return;
  }
  if (ExecFlags* flags = FlagsOf(extra)) flags->exec_error = 1;
  PushHostString(HostText(line, result.size));
}

}  // namespace oxtarn
