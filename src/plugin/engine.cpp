#include "plugin/engine.h"

#include "common/buffer.h"
#include "fileio/fileio.h"
#include "plugin/extract.h"
#include "text/find.h"
#include "text/sha256.h"

namespace oxtarn {
namespace {

// A marker looked for in the stream: `from` is the first offset where a match
// may still begin.
struct Search {
  ByteView needle;
  uint64_t from = 0;
};

// The bytes [at, at + size) of the input. Bytes a search may still need are
// kept at the front when the next chunk is read in behind them.
struct Window {
  ByteBuffer bytes;
  uint64_t at = 0;
  size_t size = 0;
  uint64_t end() const { return at + size; }
};

enum class Phase { kPrefix, kRest, kBlock, kDone };

struct Input {
  FileHandle handle = kInvalidFileHandle;
  FileIdentity identity;
  bool owned = false;     // opened here, closed here
  bool seekable = false;  // a disk file: it can be read a second time
  uint64_t origin = 0;    // its position when reading began
};

struct Output {
  FileHandle handle = kInvalidFileHandle;
  bool owned = false;
  bool inPlace = false;  // the same file as the input
  FileIdentity identity;  // taken from the handle, for a removal by name
};

struct Run {
  HostText inputName, outputName;
  const ExtractOptions& options;
  ExtractReport& report;
  Input input;
  Output output;
  Window window;
  ByteBuffer decoded;
  ByteBuffer hold;  // decoded bytes that wait for the start marker
  size_t held = 0;
  ByteBuffer startMarker, endMarker;
  Search gate, prefix, rest, end;
  bool gateKnown = false;  // the start marker, as written, occurs
  bool cutting = true;
  Phase phase = Phase::kRest;
  uint64_t blockFrom = 0;  // the next block byte to decode
  Sha256 sha = {};

  Run(HostText in, HostText out, const ExtractOptions& o, ExtractReport& r)
      : inputName(in), outputName(out), options(o), report(r) {}
};

// Records why the call failed; `withSystemError` when a system call said no.
bool Fail(Run& run, ExtractResult result, bool withSystemError) {
  run.report.result = result;
  if (withSystemError) run.report.systemError = LastSystemError();
  return false;
}

bool OpenInput(Run& run) {
  static constexpr AsciiLiteral<HostChar, 4> kConsole("CON");
  Input& in = run.input;
  if (SameTextAscii(run.inputName, kConsole.view())) {
    in.handle = StandardInputHandle();
    if (in.handle == kNoFileHandle) in.handle = kInvalidFileHandle;
  } else {
    in.handle = OpenFileWithMode(run.inputName, ModeReadShared);
    in.owned = in.handle != kInvalidFileHandle;
  }
  if (in.handle == kInvalidFileHandle) return false;
  // What the input is decides whether the output may be the same file: an
  // input that cannot say is not read.
  if (!IdentifyFile(in.handle, in.identity)) {
    if (in.owned) CloseFileHandle(in.handle);
    in.owned = false;
    return false;
  }
  in.origin = in.identity.regular ? FilePosition(in.handle) : kNoPosition;
  in.seekable = in.origin != kNoPosition;
  if (!in.seekable) in.origin = 0;
  return true;
}

// Where a search stands after missing in the window: a match may still begin
// in the needle's length less one at its end.
void MissedIn(const Window& w, Search& s) {
  const uint64_t keep = s.needle.size - 1;
  const uint64_t next = w.end() > keep ? w.end() - keep : 0;
  if (next > s.from) s.from = next;
}

// The offset of the needle's first match in the window from `s.from`, or
// kNoPosition.
uint64_t FindInWindow(const Window& w, Search& s) {
  const size_t begin = s.from > w.at ? static_cast<size_t>(s.from - w.at) : 0;
  if (begin < w.size) {
    const size_t found = FindBytes(ByteView(w.bytes.data() + begin, w.size - begin), s.needle);
    if (found != kNotFound) return w.at + begin + found;
  }
  MissedIn(w, s);
  return kNoPosition;
}

// --- the output ---

bool OpenOutput(Run& run) {
  Output& out = run.output;
  if (run.options.toStandardOutput) {
    out.handle = StandardOutputHandle();
    return out.handle != kNoFileHandle || Fail(run, ExtractResult::kCannotCreate, false);
  }
  // Writing into the file being read works in place: the decoded bytes are
  // fewer than the bytes read before them, so the writes never overtake the
  // reads. Identity, not the name, tells.
  if (run.input.identity.regular) {
    const SameFile same = NamesFile(run.outputName, run.input.identity);
    if (same == SameFile::kUnknown) return Fail(run, ExtractResult::kCannotCreate, true);
    out.inPlace = same == SameFile::kYes;
  }
  if (out.inPlace && run.input.owned) {
    const uint64_t at = run.input.origin + run.window.end();
    const FileHandle shared = ReopenInputShared(run.inputName, run.input.handle, at);
    if (shared == kInvalidFileHandle) return Fail(run, ExtractResult::kCannotCreate, true);
    run.input.handle = shared;
  }
  out.handle = OpenOutputFile(run.outputName, out.inPlace);
  if (out.handle == kInvalidFileHandle) return Fail(run, ExtractResult::kCannotCreate, true);
  out.owned = true;
  if (!IdentifyFile(out.handle, out.identity)) return Fail(run, ExtractResult::kCannotCreate, true);
  return true;
}

bool WriteOut(Run& run, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const uint32_t part = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    const uint32_t put = WriteBuffer(run.output.handle, bytes, part);
    run.report.written += put;
    if (put != part) return Fail(run, ExtractResult::kWriteFailed, true);
    bytes += part;
    size -= part;
  }
  return true;
}

// Decoded bytes wait in memory until the start marker is known to occur.
bool Hold(Run& run, const uint8_t* bytes, size_t size) {
  if (run.held + size > run.hold.capacity()) {
    size_t grown = run.hold.capacity() == 0 ? 64 * 1024 : run.hold.capacity() * 2;
    while (grown < run.held + size) grown *= 2;
    if (grown > kHoldLimit) return Fail(run, ExtractResult::kNeedsSeekable, false);
    if (!run.hold.Reserve(grown)) return Fail(run, ExtractResult::kOutOfMemory, false);
  }
  run.hold.SetSize(run.hold.capacity());
  for (size_t i = 0; i < size; ++i) run.hold.data()[run.held + i] = bytes[i];
  run.held += size;
  return true;
}

bool Emit(Run& run, const uint8_t* bytes, size_t size) {
  if (size == 0) return true;
  if (run.options.checkDigest) Sha256Update(run.sha, bytes, size);
  if (!run.gateKnown) return Hold(run, bytes, size);
  return run.options.dryRun || WriteOut(run, bytes, size);
}

// The start marker occurs: from here on the output exists.
bool GateFound(Run& run, uint64_t at) {
  run.gateKnown = true;
  run.report.startAt = at;
  if (run.options.dryRun) return true;
  if (!OpenOutput(run)) return false;
  const bool flushed = WriteOut(run, run.hold.data(), run.held);
  run.hold.Clear();
  run.held = 0;
  return flushed;
}

bool DecodeSpan(Run& run, uint64_t from, uint64_t to) {
  if (to <= from) return true;
  const uint8_t* in = run.window.bytes.data() + (from - run.window.at);
  const size_t size = static_cast<size_t>(to - from);
  const size_t made = Base64StreamFeed(run.report.decoder, in, size, run.decoded.data());
  run.blockFrom = to;
  return Emit(run, run.decoded.data(), made);
}

// --- the cut, as ExtractBetween makes it, over one window ---

bool AdvanceCut(Run& run, bool atEnd) {
  ExtractReport& r = run.report;
  if (run.phase == Phase::kPrefix) {
    const uint64_t at = FindInWindow(run.window, run.prefix);
    if (at == kNoPosition) return true;
    r.prefixAt = at;
    run.rest.from = at + run.prefix.needle.size;
    run.phase = Phase::kRest;
  }
  if (run.phase == Phase::kRest) {
    const uint64_t at = FindInWindow(run.window, run.rest);
    if (at == kNoPosition) return true;
    r.restAt = at;
    // Without a "*" the rest is the whole start marker: finding it is the gate.
    if (!run.gateKnown && run.gate.needle.empty() && !GateFound(run, at)) return false;
    r.blockAt = run.blockFrom = run.end.from = at + run.rest.needle.size;
    run.phase = Phase::kBlock;
  }
  if (run.phase == Phase::kBlock) {
    const uint64_t at = FindInWindow(run.window, run.end);
    if (at != kNoPosition) {
      r.endFound = true;
      run.phase = Phase::kDone;
      return DecodeSpan(run, run.blockFrom, at);
    }
    // Past the end of the input nothing can begin the end marker any more.
    return DecodeSpan(run, run.blockFrom, atEnd ? run.window.end() : run.end.from);
  }
  return true;
}

bool ScanGate(Run& run) {
  const uint64_t at = FindInWindow(run.window, run.gate);
  return at == kNoPosition || GateFound(run, at);
}

// --- reading ---

uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Drops the bytes no search needs any more, then reads the next chunk in
// behind the rest. False when the read failed or a stream ran too long.
bool ReadNext(Run& run, bool& atEnd) {
  Window& w = run.window;
  uint64_t keepFrom = w.end();
  if (!run.gateKnown && !run.gate.needle.empty()) keepFrom = Min(keepFrom, run.gate.from);
  if (run.cutting && run.phase == Phase::kPrefix) keepFrom = Min(keepFrom, run.prefix.from);
  if (run.cutting && run.phase == Phase::kRest) keepFrom = Min(keepFrom, run.rest.from);
  if (run.cutting && run.phase == Phase::kBlock) keepFrom = Min(keepFrom, run.blockFrom);
  if (keepFrom < w.at) keepFrom = w.at;
  const size_t drop = static_cast<size_t>(keepFrom - w.at);
  uint8_t* bytes = w.bytes.data();
  for (size_t i = drop; i < w.size; ++i) bytes[i - drop] = bytes[i];
  w.at += drop;
  w.size -= drop;

  // The searches keep less than a marker's length, so a chunk always fits;
  // were it ever otherwise, the call fails rather than write past the window.
  const size_t chunk = run.options.chunkSize == 0 ? 1 : run.options.chunkSize;
  if (w.bytes.capacity() - w.size < chunk) return Fail(run, ExtractResult::kOutOfMemory, false);
  const size_t want = chunk;
  uint32_t got = 0;
  if (!ReadChunk(run.input.handle, bytes + w.size, static_cast<uint32_t>(want), got)) {
    return Fail(run, ExtractResult::kReadFailed, true);
  }
  w.size += got;
  atEnd = got == 0;
  const uint64_t total = w.end();
  if (total > run.report.inputSize) run.report.inputSize = total;
  if (!run.input.seekable && total > kMaxStreamInput) return Fail(run, ExtractResult::kInputTooLarge, false);
  return true;
}

// Reads to the input's end, doing what each window asks. Stops early once
// the cut is done (unless the whole input is to be counted).
bool Pass(Run& run) {
  for (bool atEnd = false; !atEnd;) {
    if (!ReadNext(run, atEnd)) return false;
    if (!run.gateKnown && run.gate.needle.size > 0 && !ScanGate(run)) return false;
    if (run.cutting && run.phase != Phase::kDone && !AdvanceCut(run, atEnd)) return false;
    const bool cutDone = !run.cutting ? run.gateKnown : run.phase == Phase::kDone;
    if (cutDone && !run.options.readToEnd) return true;
  }
  return true;
}

bool Allocate(Run& run, HostText tag) {
  if (!BuildMarkers(tag, run.startMarker, run.endMarker)) return false;
  const size_t longest =
      run.startMarker.size() > run.endMarker.size() ? run.startMarker.size() : run.endMarker.size();
  const size_t chunk = run.options.chunkSize == 0 ? 1 : run.options.chunkSize;
  if (!run.window.bytes.Allocate(chunk + longest)) return false;
  return run.decoded.Allocate(chunk + longest);
}

// Sets the searches up. A "*" splits the start marker into a prefix, passed
// first, and the rest; the marker as written must still occur somewhere for
// anything to be written, so then it is looked for on its own as well.
void PlanSearches(Run& run) {
  const ByteView start = run.startMarker.view();
  run.end.needle = run.endMarker.view();
  const size_t star = FindElement(start, uint8_t('*'));
  if (star == kNotFound) {
    run.rest.needle = start;
    run.phase = Phase::kRest;
    return;
  }
  run.gate.needle = start;
  run.prefix.needle = start.Head(star);
  run.rest.needle = start.Tail(star + 1);
  run.phase = Phase::kPrefix;
}

// A disk file is read twice for a "*" tag: once for the marker as written,
// then for the cut. A stream is cut in one pass, its bytes held meanwhile.
bool RunAll(Run& run) {
  if (run.gate.needle.size > 0 && run.input.seekable) {
    run.cutting = false;
    if (!Pass(run) || !run.gateKnown) return true;
    const uint64_t startAt = run.report.startAt;
    if (!SeekFileTo(run.input.handle, run.input.origin)) return Fail(run, ExtractResult::kReadFailed, true);
    run.window.at = 0;
    run.window.size = 0;
    run.cutting = true;
    if (!Pass(run)) return false;
    run.report.startAt = startAt;
    return true;
  }
  return Pass(run);
}

bool Finish(Run& run) {
  ExtractReport& r = run.report;
  if (r.blockAt != kNoPosition) {
    r.blockSize = run.blockFrom - r.blockAt;
    const size_t made = Base64StreamFinish(r.decoder, run.decoded.data());
    if (!Emit(run, run.decoded.data(), made)) return false;
  }
  if (!run.gateKnown) return Fail(run, ExtractResult::kNoStartMarker, false);
  if (run.options.checkDigest) Sha256Final(run.sha, r.digest);
  if (run.options.strict && (!r.endFound || !IsBase64StreamClean(r.decoder))) {
    return Fail(run, ExtractResult::kNotWhole, false);
  }
  if (run.options.checkDigest) {
    for (size_t i = 0; i < 32; ++i) {
      if (r.digest[i] != run.options.digest[i]) return Fail(run, ExtractResult::kDigestMismatch, false);
    }
  }
  if (run.output.inPlace && !TruncateFileAt(run.output.handle, r.written)) {
    return Fail(run, ExtractResult::kWriteFailed, true);
  }
  r.result = ExtractResult::kWritten;
  return true;
}

// A failed call leaves no partial bytes: the file it opened for writing is
// emptied through its handle, and its name removed while it still names that
// file. A failed close of the output is a failure too: the bytes may not have
// reached the disk.
void CloseAll(Run& run, bool succeeded) {
  Output& out = run.output;
  if (out.owned) {
    if (!succeeded && out.identity.regular) TruncateFileAt(out.handle, 0);
    if (!CloseFileHandle(out.handle) && succeeded) succeeded = Fail(run, ExtractResult::kWriteFailed, true);
    if (!succeeded) RemoveFileIfSame(run.outputName, out.identity);
  }
  if (run.input.owned) CloseFileHandle(run.input.handle);
}

}  // namespace

ExtractResult ExtractStream(HostText inputName, HostText tag, HostText outputName,
                            const ExtractOptions& options, ExtractReport& report) {
  report = ExtractReport();
  Base64StreamInit(report.decoder, options.kernel);
  Run run(inputName, outputName, options, report);
  if (options.checkDigest) Sha256Init(run.sha);
  if (!Allocate(run, tag)) {
    Fail(run, ExtractResult::kOutOfMemory, false);
    return report.result;
  }
  PlanSearches(run);
  if (!OpenInput(run)) {
    Fail(run, ExtractResult::kInputUnreadable, true);
    return report.result;
  }
  const bool succeeded = RunAll(run) && Finish(run);
  CloseAll(run, succeeded);
  return report.result;
}

}  // namespace oxtarn
