#include "engine/extract_each.h"

#include "common/buffer.h"
#include "common/text_line.h"
#include "engine/markers.h"
#include "engine/messages.h"
#include "fileio/name.h"
#include "text/find.h"
#include "text/sha256.h"

namespace oxtarn {
namespace {

// The smallest chunk worth a reader thread, as in the single extraction.
constexpr size_t kReaderChunk = size_t(64) << 10;

// One tag and its output: its markers, decoder, digest and temporary file.
struct Pair {
  const EachPair* words = nullptr;
  ByteBuffer start, end;
  ExtractReport report;
  Sha256 sha = {};
  PendingOutput file;
  bool open = false;                // the temporary file exists
  bool found = false;               // its start marker has been seen
  bool done = false;                // its block has been read to the end
  uint64_t blockEnd = kNoPosition;  // where its content ends in the input
};

// The input's bytes [at, at + size) at `data`; two buffers take turns while
// the reader fills the one the window is not in (see engine.cpp).
struct Window {
  ByteBuffer buffers[2];
  size_t room = 0;  // before each buffer's chunk: the longest marker
  int current = 0;
  uint8_t* data = nullptr;
  uint64_t at = 0;
  size_t size = 0;
};

struct Run {
  const EachOptions& options;
  EachReport& report;
  Pair pairs[kMaxEachPairs];
  size_t count = 0;
  size_t left = 0;          // pairs whose start marker has not been seen
  size_t active = kNoPair;  // the pair whose block the pass is in
  size_t from = 0;          // where in the window the next search begins
  size_t longestStart = 0;
  FileHandle input = kInvalidFileHandle;
  bool ownInput = false;
  bool seekable = false;
  uint64_t origin = 0;
  uint64_t size = kNoPosition;
  Window window;
  ReadAhead reader;
  bool readerTried = false;
  ByteBuffer decoded;
  PendingOutput stripped;
  bool strippedOpen = false;

  Run(const EachOptions& o, EachReport& r) : options(o), report(r) {}
};

// Records the failure: of pair `pair`, or of the input (kNoPair).
bool Fail(Run& run, size_t pair, ExtractResult result, bool withSystemError) {
  EachReport& r = run.report;
  r.result = result;
  r.failedPair = pair;
  if (pair != kNoPair) r.detail = run.pairs[pair].report;
  r.detail.result = result;
  if (withSystemError) r.detail.systemError = LastSystemError();
  return false;
}

size_t ChunkSize(const Run& run) {
  return run.options.common.chunkSize == 0 ? 1 : run.options.common.chunkSize;
}

bool OpenInput(Run& run, HostText name) {
  if (IsStandardInputName(name)) {
    run.input = StandardInputHandle();
    if (run.input == kNoFileHandle) run.input = kInvalidFileHandle;
  } else {
    run.input = OpenFileWithMode(name, ModeReadShared);
    run.ownInput = run.input != kInvalidFileHandle;
  }
  if (run.input == kInvalidFileHandle) return false;
  FileIdentity identity;
  if (!IdentifyFile(run.input, identity)) {
    if (run.ownInput) {
      CloseFileHandle(run.input);
      run.ownInput = false;
      return false;
    }
    identity = FileIdentity();
  }
  run.origin = identity.regular ? FilePosition(run.input) : kNoPosition;
  run.seekable = run.origin != kNoPosition;
  if (!run.seekable) run.origin = 0;
  if (run.seekable && identity.size >= run.origin) run.size = identity.size - run.origin;
  return true;
}

bool Allocate(Run& run, const EachPair* words, size_t count) {
  size_t longest = 0;
  run.count = run.left = count;
  for (size_t i = 0; i < count; ++i) {
    Pair& p = run.pairs[i];
    p.words = &words[i];
    p.report = ExtractReport{};
    p.report.startAt = p.report.prefixAt = p.report.restAt = p.report.blockAt = kNoPosition;
    Base64StreamInit(p.report.decoder, run.options.common.kernel, run.options.common.strict);
    if (words[i].checkDigest) Sha256Init(p.sha);
    if (!BuildMarkers(words[i].tag, p.start, p.end)) return false;
    if (p.start.size() > run.longestStart) run.longestStart = p.start.size();
    if (p.start.size() > longest) longest = p.start.size();
    if (p.end.size() > longest) longest = p.end.size();
  }
  const size_t chunk = ChunkSize(run);
  Window& w = run.window;
  w.room = longest;
  if (!w.buffers[0].Allocate(longest + chunk) || !w.buffers[1].Allocate(longest + chunk)) return false;
  w.data = w.buffers[0].data() + longest;
  return run.decoded.Allocate(chunk + longest);
}

// --- a pair's block ---

bool Emit(Run& run, size_t index, const uint8_t* bytes, size_t size) {
  Pair& p = run.pairs[index];
  if (size == 0) return true;
  if (p.words->checkDigest) Sha256Update(p.sha, bytes, size);
  const uint32_t put = WriteBuffer(p.file.handle, bytes, static_cast<uint32_t>(size));
  p.report.written += put;
  return put == size || Fail(run, index, ExtractResult::kWriteFailed, true);
}

// Decodes the active block's bytes from `from` up to `to` in the window.
bool DecodeUpTo(Run& run, size_t to) {
  if (to <= run.from) return true;
  Pair& p = run.pairs[run.active];
  const uint8_t* in = run.window.data + run.from;
  const size_t made = Base64StreamFeed(p.report.decoder, in, to - run.from, run.decoded.data());
  run.from = to;
  p.report.blockSize = run.window.at + to - p.report.blockAt;
  return Emit(run, run.active, run.decoded.data(), made);
}

// The active block has ended (at its end marker, or the input's end): it
// must be whole and match its digest, or the call stops here.
bool EndBlock(Run& run, uint64_t blockEnd) {
  const size_t index = run.active;
  Pair& p = run.pairs[index];
  ExtractReport& r = p.report;
  run.active = kNoPair;
  p.done = true;
  p.blockEnd = blockEnd;
  if (!Emit(run, index, run.decoded.data(), Base64StreamFinish(r.decoder, run.decoded.data()))) return false;
  if (run.options.common.strict && (!r.endFound || !IsBase64StreamClean(r.decoder)))
    return Fail(run, index, ExtractResult::kNotWhole, false);
  if (!p.words->checkDigest) return true;
  Sha256Final(p.sha, r.digest);
  for (size_t i = 0; i < 32; ++i) {
    if (r.digest[i] != p.words->digest[i]) return Fail(run, index, ExtractResult::kDigestMismatch, false);
  }
  return true;
}

// The start marker of pair `index` is at `at` in the window: its output is
// opened and its block begins after the marker.
bool BeginBlock(Run& run, size_t index, size_t at) {
  Pair& p = run.pairs[index];
  p.found = true;
  --run.left;
  p.report.startAt = p.report.restAt = run.window.at + at;
  run.from = at + p.start.size();
  p.report.blockAt = run.window.at + run.from;
  p.file.rebootOk = run.options.rebootOk;
  if (!BeginOutputFile(p.words->output, p.file)) return Fail(run, index, OutputFailure(p.file), true);
  p.open = true;
  run.active = index;
  return true;
}

// The earliest start marker of a pair not yet found, beginning before
// `limit`; within that range every marker lies whole in the window, so no
// earlier one can still be cut off at its end.
size_t EarliestStart(Run& run, size_t limit, size_t& at) {
  size_t best = kNoPair;
  at = kNotFound;
  const Window& w = run.window;
  for (size_t i = 0; i < run.count; ++i) {
    const Pair& p = run.pairs[i];
    if (p.found) continue;
    size_t to = limit + p.start.size() - 1;
    if (to > w.size) to = w.size;
    if (to <= run.from) continue;
    const size_t found = FindBytes(ByteView(w.data + run.from, to - run.from), p.start.view());
    if (found != kNotFound && run.from + found < at) {
      at = run.from + found;
      best = i;
    }
  }
  return best;
}

// Blocks are taken one after another: the search for the remaining tags
// resumes after a block's end marker, so a block inside another's is that
// one's content, not a block of its own.
bool AdvanceInWindow(Run& run, bool atEnd) {
  const Window& w = run.window;
  for (;;) {
    if (run.active != kNoPair) {
      Pair& p = run.pairs[run.active];
      const size_t endSize = p.end.size();
      const size_t found = run.from < w.size
                               ? FindBytes(ByteView(w.data + run.from, w.size - run.from), p.end.view())
                               : kNotFound;
      if (found == kNotFound) {
        size_t to = atEnd ? w.size : (w.size > endSize - 1 ? w.size - (endSize - 1) : 0);
        if (to < run.from) to = run.from;
        if (!DecodeUpTo(run, to)) return false;
        return !atEnd || EndBlock(run, w.at + w.size);
      }
      const size_t at = run.from + found;
      p.report.endFound = true;
      if (!DecodeUpTo(run, at) || !EndBlock(run, w.at + at)) return false;
      run.from = at + endSize;
      continue;
    }
    if (run.left == 0) return true;
    const size_t reach = run.longestStart - 1;
    const size_t limit = atEnd ? w.size : (w.size > reach ? w.size - reach : 0);
    size_t at = 0;
    const size_t index = EarliestStart(run, limit, at);
    if (index == kNoPair) {
      if (limit > run.from) run.from = limit;
      return true;
    }
    if (!BeginBlock(run, index, at)) return false;
  }
}

// --- reading ---

void AskNext(Run& run) {
  Window& w = run.window;
  AskChunk(run.reader, run.input, w.buffers[1 - w.current].data() + w.room,
           static_cast<uint32_t>(ChunkSize(run)));
}

// Moves the bytes a search still needs in front of the chunk read meanwhile,
// which becomes the window, and asks for the next one.
bool ReadNext(Run& run, bool& atEnd) {
  Window& w = run.window;
  const size_t keep = run.from < w.size ? w.size - run.from : 0;
  if (keep > w.room) return Fail(run, kNoPair, ExtractResult::kOutOfMemory, false);
  if (run.reader.state == ReadAhead::State::kIdle) AskNext(run);
  uint32_t got = 0;
  if (!CollectChunk(run.reader, got)) return Fail(run, kNoPair, ExtractResult::kReadFailed, true);
  uint8_t* chunk = w.buffers[1 - w.current].data() + w.room;
  uint8_t* front = chunk - keep;
  for (size_t i = 0; i < keep; ++i) front[i] = w.data[w.size - keep + i];
  w.current = 1 - w.current;
  w.at += w.size - keep;
  w.data = front;
  w.size = keep + got;
  run.from = 0;
  atEnd = got == 0;
  run.report.inputRead = w.at + w.size;
  const ExtractOptions& o = run.options.common;
  if (o.progress != nullptr) o.progress(o.progressContext, run.report.inputRead, run.size);
  if (atEnd) return true;
  if (!run.readerTried && run.seekable && got == ChunkSize(run) && got >= kReaderChunk) {
    run.readerTried = true;
    StartReadAhead(run.reader);
  }
  AskNext(run);
  return true;
}

// The one pass that extracts: it ends when every block has ended, or at the
// input's end.
bool PassOverInput(Run& run) {
  for (bool atEnd = false; !atEnd;) {
    if (!ReadNext(run, atEnd) || !AdvanceInWindow(run, atEnd)) return false;
    if (run.left == 0 && run.active == kNoPair) return true;
  }
  for (size_t i = 0; i < run.count; ++i) {
    if (!run.pairs[i].found) return Fail(run, i, ExtractResult::kNoStartMarker, false);
  }
  return true;
}

// --- the stripped input ---

// Copies the input's bytes [at, to) into the stripped copy.
bool CopyRange(Run& run, uint64_t& at, uint64_t to) {
  ByteBuffer& buffer = run.window.buffers[0];
  while (at < to) {
    const uint64_t left = to - at;
    const uint32_t want = static_cast<uint32_t>(left < buffer.capacity() ? left : buffer.capacity());
    uint32_t got = 0;
    if (!ReadChunk(run.input, buffer.data(), want, got))
      return Fail(run, kNoPair, ExtractResult::kReadFailed, true);
    if (got == 0) return true;
    if (WriteBuffer(run.stripped.handle, buffer.data(), got) != got)
      return Fail(run, kNoPair, ExtractResult::kWriteFailed, true);
    at += got;
  }
  return true;
}

// A second pass: the input again, without each block's content, into a
// temporary file beside it. The blocks lie one after another.
bool WriteStripped(Run& run, HostText inputName) {
  if (!SeekFileTo(run.input, run.origin)) return Fail(run, kNoPair, ExtractResult::kReadFailed, true);
  run.stripped.rebootOk = run.options.rebootOk;
  if (!BeginOutputFile(inputName, run.stripped)) return Fail(run, kNoPair, OutputFailure(run.stripped), true);
  run.strippedOpen = true;
  uint64_t at = 0;
  for (uint64_t next = 0;; at = next) {
    size_t first = kNoPair;
    for (size_t i = 0; i < run.count; ++i) {
      const uint64_t blockAt = run.pairs[i].report.blockAt;
      if (blockAt >= at && (first == kNoPair || blockAt < run.pairs[first].report.blockAt)) first = i;
    }
    if (first == kNoPair) break;
    const Pair& p = run.pairs[first];
    if (!CopyRange(run, at, p.report.blockAt)) return false;
    // The content is skipped, not read.
    if (!SeekFileTo(run.input, run.origin + p.blockEnd))
      return Fail(run, kNoPair, ExtractResult::kReadFailed, true);
    next = p.blockEnd;
  }
  return CopyRange(run, at, kNoPosition);
}

// Every output, then the stripped input, in the order given. A failure
// part-way leaves the ones before it in place: the report counts them.
bool CommitAll(Run& run) {
  for (size_t i = 0; i < run.count; ++i) {
    Pair& p = run.pairs[i];
    p.open = false;
    if (!CommitOutputFile(p.file)) {
      run.report.committed = i;
      return Fail(run, i, OutputFailure(p.file), true);
    }
    run.report.atReboot |= p.file.atReboot;
  }
  if (!run.strippedOpen) return true;
  run.strippedOpen = false;
  if (CommitOutputFile(run.stripped)) {
    run.report.atReboot |= run.stripped.atReboot;
    return true;
  }
  run.report.committed = run.count;
  run.report.stripFailed = true;
  return Fail(run, kNoPair, OutputFailure(run.stripped), true);
}

void DiscardAll(Run& run) {
  for (size_t i = 0; i < run.count; ++i) {
    if (run.pairs[i].open) DiscardOutputFile(run.pairs[i].file);
    run.pairs[i].open = false;
  }
  if (run.strippedOpen) DiscardOutputFile(run.stripped);
  run.strippedOpen = false;
}

// Names as written, letter case ignored (A to Z), as Windows compares them.
bool SameName(HostText a, HostText b) { return SameTextAscii(a, b); }

// Tags exactly: the markers are matched byte for byte.
bool SameTag(HostText a, HostText b) {
  if (a.size != b.size) return false;
  for (size_t i = 0; i < a.size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

EachUsage CheckEachWords(HostText input, const EachPair* pairs, size_t count, bool strip, size_t& first,
                         size_t& second) {
  first = second = kNoPair;
  if (count == 0) return EachUsage::kNoPairs;
  if (count > kMaxEachPairs) return EachUsage::kTooManyPairs;
  if (strip && IsStandardInputName(input)) return EachUsage::kStripStandardInput;
  for (size_t i = 0; i < count; ++i) {
    first = i;
    if (IsEmptyName(pairs[i].tag)) return EachUsage::kEmptyTag;
    if (FindElement(pairs[i].tag, HostChar('*')) != kNotFound) return EachUsage::kStarTag;
    if (SameName(pairs[i].output, input)) return EachUsage::kOutputIsInput;
    for (size_t j = 0; j < i; ++j) {
      second = i;
      first = j;
      if (SameTag(pairs[j].tag, pairs[i].tag)) return EachUsage::kSameTag;
      if (SameName(pairs[j].output, pairs[i].output)) return EachUsage::kSameOutput;
    }
    second = kNoPair;
  }
  first = kNoPair;
  return EachUsage::kNone;
}

ExtractResult ExtractEachStream(HostText inputName, const EachPair* pairs, size_t count,
                                const EachOptions& options, EachReport& report) {
  report = EachReport{};
  report.failedPair = kNoPair;
  report.detail.startAt = report.detail.blockAt = kNoPosition;
  Run run(options, report);
  if (count == 0 || count > kMaxEachPairs || !Allocate(run, pairs, count)) {
    Fail(run, kNoPair, ExtractResult::kOutOfMemory, false);
    return report.result;
  }
  if (!OpenInput(run, inputName)) {
    Fail(run, kNoPair, ExtractResult::kInputUnreadable, true);
    return report.result;
  }
  bool succeeded = PassOverInput(run);
  StopReadAhead(run.reader);
  if (succeeded && options.strip) {
    if (!run.seekable) {
      Fail(run, kNoPair, ExtractResult::kReadFailed, false);
      succeeded = false;
    } else {
      succeeded = WriteStripped(run, inputName);
    }
  }
  // The input is closed first, so that the stripped copy can replace it.
  if (run.ownInput) CloseFileHandle(run.input);
  if (succeeded && CommitAll(run)) report.result = ExtractResult::kWritten;
  DiscardAll(run);
  report.detail.inputSize = report.inputRead;
  return report.result;
}

}  // namespace oxtarn

namespace oxtarn {

size_t DescribeEachFailure(const EachOptions& options, const EachReport& report, HostText input,
                           const EachPair* pairs, HostChar* out, size_t capacity) {
  const size_t failed = report.failedPair;
  ExtractOptions words = options.common;
  HostText tag, output = input;  // an input failure names the input twice
  if (failed != kNoPair) {
    words.checkDigest = pairs[failed].checkDigest;
    for (size_t i = 0; i < 32; ++i) words.digest[i] = pairs[failed].digest[i];
    tag = pairs[failed].tag;
    output = pairs[failed].output;
  }
  TextLine line{out, capacity};
  line.size = DescribeFailure(words, report.detail, input, tag, output, out, capacity);
  const ExtractReport& d = report.detail;
  const bool tagNamed =
      d.result == ExtractResult::kNoStartMarker ||
      (d.result == ExtractResult::kNotWhole && (!d.endFound || d.decoder.foreignAt != kNoForeignByte));
  if (failed != kNoPair && !tagNamed) {
    line.Add(", block \"<");
    line.Add(tag);
    line.Add(">\"");
  }
  if (report.stripFailed) line.Add(", not stripped");
  for (size_t i = 0; i < report.committed; ++i) {
    line.Add(i == 0 ? "; already replaced: \"" : ", \"");
    line.Add(pairs[i].output);
    line.Put(HostChar('"'));
  }
  return line.size;
}

size_t DescribeEachUsage(EachUsage usage, const EachPair* pairs, size_t first, size_t second, HostChar* out,
                         size_t capacity) {
  MessageArgs args;
  args.number = kMaxEachPairs;
  if (first != kNoPair) {
    args.word = pairs[first].tag;
    args.output = pairs[first].output;
  }
  if (second != kNoPair) args.output = pairs[second].output;
  const char* pattern = "";
  switch (usage) {
    case EachUsage::kNoPairs:
      pattern = "usage: expects TAG OUTPUT after INPUT";
      break;
    case EachUsage::kTooManyPairs:
      pattern = "usage: at most %n TAG OUTPUT pairs in one call";
      break;
    case EachUsage::kEmptyTag:
      pattern = "usage: an empty tag";
      break;
    case EachUsage::kStarTag:
      pattern = "usage: the tag %w holds \"*\", which only Extract takes";
      break;
    case EachUsage::kSameTag:
      pattern = "usage: two pairs name the tag %w";
      break;
    case EachUsage::kSameOutput:
      pattern = "usage: two pairs name the output %o";
      break;
    case EachUsage::kOutputIsInput:
      pattern = "usage: the output %o names the input";
      break;
    case EachUsage::kStripStandardInput:
      pattern = "usage: standard input cannot be stripped";
      break;
    case EachUsage::kNone:
      break;
  }
  return FormatLine(pattern, args, out, capacity);
}

}  // namespace oxtarn
