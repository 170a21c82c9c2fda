// oxtarn::ExtractEach: several blocks of one input in one pass, all or none.
// Its words end with "/END", found on the stack before anything is popped, so
// that a call without it leaves the script's own values where they are.
#include "plugin/each.h"

#include "common/text_line.h"
#include "engine/extract_each.h"
#include "engine/messages.h"
#include "fileio/name.h"
#include "plugin/checked_call.h"
#include "text/sha256.h"

namespace oxtarn {
namespace {

// The outputs' names the status line shows: what fits beside "Extract: " and
// "... 42%" on the installer's status line; the rest are counted.
constexpr size_t kNamesWidth = 48;

// Several problems may arise while the words are taken, but a call reports only the first one
// noted. kTooMany is worded by DescribeEachUsage; every other problem is worded by ProblemPattern.
enum class Problem { kNone, kNoEnd, kUnknownOption, kBadDigest, kNoInput, kOddPair, kTooMany, kOutOfMemory };

// Owns every word taken. Each entry in pairs points into the tags and outputs buffers, so the call
// object must outlive any use of pairs.
struct EachCall {
  Buffer<HostChar> input;
  Buffer<HostChar> tags[kMaxEachPairs], outputs[kMaxEachPairs];
  EachPair pairs[kMaxEachPairs];
  // A /SHA256= beyond the kMaxEachPairs-th pair is parsed here, so its form is still checked, and
  // then dropped.
  EachPair spare;  // the digest of a pair beyond the last taken
  // Counts every pair taken, including those past kMaxEachPairs, so that kTooMany can be noticed.
  // It is clamped afterwards.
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

// The entry's text, bounded by the installer's string size.
HostText EntryText(const HostStackEntry* entry) {
  // A string size of zero or less becomes a limit of 0.
  const size_t limit = g_hostContext.stringSize > 0 ? static_cast<size_t>(g_hostContext.stringSize) : 0;
  return HostText(entry->text, BoundedLength(entry->text, limit));
}

// How many words lie above "/END", read in place; false without one.
bool CountWordsToEnd(size_t& words) {
  // Counts the entries above the first "/END". For the stack "/QUIET", "in", "t", "o", "/END",
  // words ends as 4 and nothing is popped.
  words = 0;
  for (const HostStackEntry* e = *g_hostContext.stackTop; e != nullptr; e = e->next, ++words) {
    if (IsOptionWord(EntryText(e), "/end")) return true;
  }
  return false;
}

// Returns false only when the entry had text but the popped word came back empty, which the caller
// records as out of memory. An empty entry that pops empty is fine.
bool PopWord(Buffer<HostChar>& word) {
  const bool hasText = !EntryText(*g_hostContext.stackTop).empty();
  word.Clear();
  PopHostString(word);
  return !hasText || !word.empty();
}

// An option before INPUT.
void TakeOption(EachCall& call, Buffer<HostChar>& word) {
  const HostText text = word.view();
  if (IsOptionWord(text, "/lenient")) {
    call.options.common.strict = false;
  } else if (IsOptionWord(text, "/strip")) {
    call.options.strip = true;
  } else if (IsOptionWord(text, "/quiet")) {
    call.quiet = true;
  } else if (IsOptionWord(text, "/xml")) {
    call.options.xml = true;
  } else if (IsOptionWord(text, "/rebootok")) {
    call.options.rebootOk = true;
  } else if (IsOptionWord(text, kTextOption, true)) {
    call.leadWord = static_cast<Buffer<HostChar>&&>(word);
  } else if (call.problem == Problem::kNone) {
    call.problem = Problem::kUnknownOption;
    call.badWord = static_cast<Buffer<HostChar>&&>(word);
  }
}

// Takes `words` words (those above /END), then /END itself: options, INPUT,
// then pairs, each perhaps after its own /SHA256=.
void PopWords(EachCall& call, size_t words) {
  // Strict is the default; only /LENIENT turns it off.
  call.options.common.strict = true;
  // Traced over "/XML in /SHA256=h t1 o1 t2 o2", the states run option, option, tag (the digest
  // leaves it at tag), output, tag, output. The walk ends at tag with count 2.
  enum class Next { kOption, kTag, kOutput } next = Next::kOption;
  bool digest = false;
  Buffer<HostChar> word;
  for (; words > 0; --words) {
    if (!PopWord(word)) Note(call, Problem::kOutOfMemory);
    const HostText text = word.view();
    // A word starting with '/' counts as an option only before INPUT or in a TAG's place. In an
    // OUTPUT's place it is taken as a name.
    const bool option = !text.empty() && text[0] == HostChar('/');
    if (next == Next::kOption && option) {
      TakeOption(call, word);
    } else if (next == Next::kOption) {
      call.input = static_cast<Buffer<HostChar>&&>(word);
      next = Next::kTag;
    } else if (next == Next::kTag && option && !digest && IsOptionWord(text, "/sha256=", true)) {
      digest = true;
      EachPair& pair = call.count < kMaxEachPairs ? call.pairs[call.count] : call.spare;
      pair.checkDigest = true;
      // Tail(8) skips the eight characters of "/SHA256=".
      if (!ParseSha256Hex(text.Tail(8), pair.digest) && call.problem == Problem::kNone) {
        call.problem = Problem::kBadDigest;
        call.badWord = static_cast<Buffer<HostChar>&&>(word);
      }
    } else if (next == Next::kTag) {
      // An unknown option here still fills the TAG's slot, so the next word is read as this pair's
      // OUTPUT and the pairing stays aligned.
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
  // This pop is always "/END", because the loop took exactly the words counted above it.
  PopHostString(word);  // "/END"
  // Ending still in the option state means only options came before /END. Ending in the output
  // state, or after a digest with no TAG, leaves a half pair.
  if (next == Next::kOption) Note(call, Problem::kNoInput);
  if (next == Next::kOutput || digest) Note(call, Problem::kOddPair);
  if (call.count > kMaxEachPairs) Note(call, Problem::kTooMany);
  if (call.count > kMaxEachPairs) call.count = kMaxEachPairs;
  // The views are taken only once every word has been moved into place and count has been clamped.
  for (size_t i = 0; i < call.count; ++i) {
    call.pairs[i].tag = call.tags[i].view();
    call.pairs[i].output = call.outputs[i].view();
  }
}

// kTooMany and kNone have no pattern here; the caller handles kTooMany before asking.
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

// "app.bin, cert.der" or, past the width, "app.bin and 3 more".
HostText ListNames(const EachCall& call, HostChar* names, size_t capacity) {
  // Names are leaves of the outputs. With three 20-character leaves, the second brings the line to
  // 42. The third would make 64, which is past 48, so the line becomes "a, b and 1 more". A single
  // leaf longer than 48 characters is cut to 48.
  TextLine line{names, capacity};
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
  return HostText(names, line.size);
}

}  // namespace
}  // namespace oxtarn

extern "C" void ExtractEach(oxtarn::WindowHandle parentWindow, int stringSize, oxtarn::HostChar* variables,
                            oxtarn::HostStackEntry** stackTop, oxtarn::ExtraParameters* extra) {
  using namespace oxtarn;
  InitHostContext(parentWindow, stringSize, variables, stackTop);
  EachCall call;
  size_t words = 0;
  // Without /END, nothing is popped and the script's values stay on the stack.
  if (CountWordsToEnd(words)) {
    PopWords(call, words);
  } else {
    call.problem = Problem::kNoEnd;
  }
  CallDisplay display;
  // With no /END no words were taken, so /QUIET and /TEXT= are unknown and no display is opened.
  const bool shown = call.problem != Problem::kNoEnd &&
                     OpenCallDisplay(display, parentWindow, extra, call.quiet, call.leadWord.view());
  // The 16 extra characters leave room for " and N more" after a full-width list.
  HostChar names[kNamesWidth + 16];
  if (shown) display.name = ListNames(call, names, sizeof names / sizeof *names);
  HostChar result[kResultCapacity + 1];
  size_t length = StartErrorLine(result);
  if (call.problem == Problem::kTooMany) {
    length += DescribeEachUsage(EachUsage::kTooManyPairs, call.pairs, kNoPair, kNoPair, result + length,
                                kResultCapacity - length);
    FinishCall(false, result, length, shown, display, extra);
    return;
  }
  // The result reports only the first problem noted. %w takes badWord, which is empty for problems
  // that have no word.
  if (call.problem != Problem::kNone) {
    MessageArgs args;
    args.word = call.badWord.view();
    length += FormatLine(ProblemPattern(call.problem), args, result + length, kResultCapacity - length);
    FinishCall(false, result, length, shown, display, extra);
    return;
  }
  // The words are checked together before the input is opened. first and second name the pairs a
  // clash involves, for the message.
  size_t first = kNoPair, second = kNoPair;
  const EachUsage usage =
      CheckEachWords(call.input.view(), call.pairs, call.count, call.options.strip, first, second);
  if (usage != EachUsage::kNone) {
    length += DescribeEachUsage(usage, call.pairs, first, second, result + length, kResultCapacity - length);
    FinishCall(false, result, length, shown, display, extra);
    return;
  }
  // Progress is reported only when a status line is shown.
  if (shown && display.statusLine) {
    call.options.common.progress = ShowCallProgress;
    call.options.common.progressContext = &display;
  }
  EachReport report;
  if (ExtractEachStream(call.input.view(), call.pairs, call.count, call.options, report) ==
      ExtractResult::kWritten) {
    // Set when the engine reports that some output is put in place at reboot.
    if (report.atReboot) SetRebootFlag(extra);
    FinishCall(true, result, ExtractedLine(display, result, kResultCapacity), shown, display, extra);
    return;
  }
  // Every reason for a failed extraction comes from the report, which names the pair and the input
  // involved.
  length += DescribeEachFailure(call.options, report, call.input.view(), call.pairs, result + length,
                                kResultCapacity - length);
  FinishCall(false, result, length, shown, display, extra);
}
