#include "plugin/engine.h"

#include "common/buffer.h"
#include "fileio/fileio.h"
#include "plugin/extract.h"
#include "text/find.h"
#include "text/sha256.h"

namespace oxtarn {
namespace {

// A marker looked for in the stream: `from` is where in the window a match
// may still begin.
struct Search {
  ByteView needle;
  size_t from = 0;
};

// The input's bytes [at, at + size). Bytes a search may still need are kept
// at the front when the next chunk is read in behind them. Offsets within
// the window are plain sizes; only `at` needs 64 bits.
struct Window {
  ByteBuffer bytes;
  uint64_t at = 0;
  size_t size = 0;
};

enum class Phase { kPrefix, kRest, kBlock, kDone };

struct Input {
  FileHandle handle = kInvalidFileHandle;
  FileIdentity identity;
  bool owned = false;     // opened here, closed here
  bool seekable = false;  // a disk file: it can be read a second time
  uint64_t origin = 0;    // its position when reading began
  // Bytes from the origin to its end, when known.
  uint64_t size = kNoPosition;
};

struct Output {
  FileHandle handle = kInvalidFileHandle;
  bool owned = false;
  bool inPlace = false;   // the same file as the input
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
  size_t blockFrom = 0;  // the next block byte to decode, in the window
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
  // What the input is decides whether the output may be the same file: a
  // named input that cannot say is not read. Standard input may be a handle
  // the system cannot describe (Wine's redirections): it is read as a stream.
  if (!IdentifyFile(in.handle, in.identity)) {
    if (!in.owned) {
      in.identity = FileIdentity();
    } else {
      CloseFileHandle(in.handle);
      in.owned = false;
      return false;
    }
  }
  in.origin = in.identity.regular ? FilePosition(in.handle) : kNoPosition;
  in.seekable = in.origin != kNoPosition;
  if (!in.seekable) in.origin = 0;
  if (in.seekable && in.identity.size >= in.origin) in.size = in.identity.size - in.origin;
  return true;
}

// Where in the window the needle first matches from `s.from`, or kNotFound;
// then a match may still begin in the needle's length less one at its end.
size_t FindInWindow(const Window& w, Search& s) {
  if (s.from < w.size) {
    const size_t found = FindBytes(ByteView(w.bytes.data() + s.from, w.size - s.from), s.needle);
    if (found != kNotFound) return s.from + found;
  }
  const size_t keep = s.needle.size - 1;
  if (w.size > keep && w.size - keep > s.from) s.from = w.size - keep;
  return kNotFound;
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
    const uint64_t at = run.input.origin + run.window.at + run.window.size;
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

// At most a window's or the hold's bytes at a time: one write each.
bool WriteOut(Run& run, const uint8_t* bytes, size_t size) {
  const uint32_t put = size == 0 ? 0 : WriteBuffer(run.output.handle, bytes, static_cast<uint32_t>(size));
  run.report.written += put;
  return put == size || Fail(run, ExtractResult::kWriteFailed, true);
}

// Decoded bytes wait in memory until the start marker is known to occur.
bool Hold(Run& run, const uint8_t* bytes, size_t size) {
  if (run.hold.empty() && !run.hold.Allocate(kHoldLimit))
    return Fail(run, ExtractResult::kOutOfMemory, false);
  if (size > kHoldLimit - run.held) return Fail(run, ExtractResult::kNeedsSeekable, false);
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

// The start marker occurs (at `at` in the window): from here on the output
// exists.
bool GateFound(Run& run, size_t at) {
  run.gateKnown = true;
  run.report.startAt = run.window.at + at;
  if (run.options.dryRun) return true;
  if (!OpenOutput(run)) return false;
  const bool flushed = WriteOut(run, run.hold.data(), run.held);
  run.hold.Clear();
  run.held = 0;
  return flushed;
}

// Decodes the block's bytes from blockFrom up to `to` in the window.
bool DecodeUpTo(Run& run, size_t to) {
  if (to <= run.blockFrom) return true;
  const uint8_t* in = run.window.bytes.data() + run.blockFrom;
  const ExtractOptions& o = run.options;
  if (o.observe != nullptr)
    o.observe(o.observeContext, in, to - run.blockFrom, run.window.at + run.blockFrom, true);
  const size_t made = Base64StreamFeed(run.report.decoder, in, to - run.blockFrom, run.decoded.data());
  run.blockFrom = to;
  run.report.blockSize = run.window.at + to - run.report.blockAt;
  return Emit(run, run.decoded.data(), made);
}

// --- the cut, as ExtractBetween makes it, over one window ---

bool AdvanceCut(Run& run, bool atEnd) {
  ExtractReport& r = run.report;
  const uint64_t base = run.window.at;
  if (run.phase == Phase::kPrefix) {
    const size_t at = FindInWindow(run.window, run.prefix);
    if (at == kNotFound) return true;
    r.prefixAt = base + at;
    run.rest.from = at + run.prefix.needle.size;
    run.phase = Phase::kRest;
  }
  if (run.phase == Phase::kRest) {
    const size_t at = FindInWindow(run.window, run.rest);
    if (at == kNotFound) return true;
    r.restAt = base + at;
    // Without a "*" the rest is the whole start marker: finding it is the gate.
    if (!run.gateKnown && run.gate.needle.empty() && !GateFound(run, at)) return false;
    run.blockFrom = run.end.from = at + run.rest.needle.size;
    r.blockAt = base + run.blockFrom;
    run.phase = Phase::kBlock;
  }
  if (run.phase == Phase::kBlock) {
    const size_t at = FindInWindow(run.window, run.end);
    if (at != kNotFound) {
      r.endFound = true;
      run.phase = Phase::kDone;
      return DecodeUpTo(run, at);
    }
    // Past the end of the input nothing can begin the end marker any more.
    return DecodeUpTo(run, atEnd ? run.window.size : run.end.from);
  }
  return true;
}

bool ScanGate(Run& run) {
  const size_t at = FindInWindow(run.window, run.gate);
  return at == kNotFound || GateFound(run, at);
}

// --- reading ---

void KeepFrom(size_t& keep, const Search& s) {
  if (s.from < keep) keep = s.from;
}

// Moves the bytes some search still needs to the window's front.
void DropUnneeded(Run& run) {
  Window& w = run.window;
  size_t keep = w.size;
  if (!run.gateKnown && !run.gate.needle.empty()) KeepFrom(keep, run.gate);
  if (run.cutting && run.phase == Phase::kPrefix) KeepFrom(keep, run.prefix);
  if (run.cutting && run.phase == Phase::kRest) KeepFrom(keep, run.rest);
  if (run.cutting && run.phase == Phase::kBlock && run.blockFrom < keep) keep = run.blockFrom;
  uint8_t* bytes = w.bytes.data();
  for (size_t i = keep; i < w.size; ++i) bytes[i - keep] = bytes[i];
  w.at += keep;
  w.size -= keep;
  Search* searches[] = {&run.gate, &run.prefix, &run.rest, &run.end};
  for (Search* s : searches) s->from = s->from > keep ? s->from - keep : 0;
  run.blockFrom = run.blockFrom > keep ? run.blockFrom - keep : 0;
}

// Reads the next chunk in behind the bytes kept. False when the read failed
// or a stream ran too long.
bool ReadNext(Run& run, bool& atEnd) {
  DropUnneeded(run);
  Window& w = run.window;
  // The searches keep less than a marker's length, so a chunk always fits;
  // were it ever otherwise, the call fails rather than write past the window.
  const size_t chunk = run.options.chunkSize == 0 ? 1 : run.options.chunkSize;
  if (w.bytes.capacity() - w.size < chunk) return Fail(run, ExtractResult::kOutOfMemory, false);
  uint32_t got = 0;
  if (!ReadChunk(run.input.handle, w.bytes.data() + w.size, static_cast<uint32_t>(chunk), got)) {
    return Fail(run, ExtractResult::kReadFailed, true);
  }
  const ExtractOptions& o = run.options;
  if (o.observe != nullptr) o.observe(o.observeContext, w.bytes.data() + w.size, got, w.at + w.size, false);
  w.size += got;
  atEnd = got == 0;
  const uint64_t total = w.at + w.size;
  if (total > run.report.inputSize) run.report.inputSize = total;
  if (o.progress != nullptr) o.progress(o.progressContext, total, run.input.size);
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
    run.prefix.from = 0;
    run.cutting = true;
    if (!Pass(run)) return false;
    run.report.startAt = startAt;
    return true;
  }
  return Pass(run);
}

// The line and column of a refused block's foreign byte, for the message:
// counted only now, by reading a disk file again up to it, so that the
// stream's pass costs nothing for it. A stream stays without them.
void LocateForeignByte(Run& run) {
  ExtractReport& r = run.report;
  if (r.decoder.foreignAt == kNoForeignByte || !run.input.seekable) return;
  if (!SeekFileTo(run.input.handle, run.input.origin)) return;
  const uint64_t at = r.blockAt + r.decoder.foreignAt;
  uint64_t line = 1, lineStart = 0, done = 0;
  Window& w = run.window;
  while (done < at) {
    const uint64_t left = at - done;
    const uint32_t want = static_cast<uint32_t>(left < w.bytes.capacity() ? left : w.bytes.capacity());
    uint32_t got = 0;
    if (!ReadChunk(run.input.handle, w.bytes.data(), want, got) || got == 0) return;
    for (uint32_t i = 0; i < got; ++i) {
      if (w.bytes.data()[i] == '\n') {
        ++line;
        lineStart = done + i + 1;
      }
    }
    done += got;
  }
  r.foreignLine = line;
  r.foreignColumn = at - lineStart + 1;
}

bool Finish(Run& run) {
  ExtractReport& r = run.report;
  if (r.blockAt != kNoPosition) {
    const size_t made = Base64StreamFinish(r.decoder, run.decoded.data());
    if (!Emit(run, run.decoded.data(), made)) return false;
  }
  if (!run.gateKnown) return Fail(run, ExtractResult::kNoStartMarker, false);
  if (run.options.checkDigest) Sha256Final(run.sha, r.digest);
  if (run.options.strict && (!r.endFound || !IsBase64StreamClean(r.decoder))) {
    LocateForeignByte(run);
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

// True when the output is the input file itself and the options may refuse
// the block only once it has been read whole.
bool MayRefuseInPlace(Run& run) {
  const ExtractOptions& o = run.options;
  if (o.dryRun || o.toStandardOutput || !(o.strict || o.checkDigest) || !run.input.seekable) return false;
  return NamesFile(run.outputName, run.input.identity) == SameFile::kYes;
}

}  // namespace

ExtractResult ExtractStream(HostText inputName, HostText tag, HostText outputName,
                            const ExtractOptions& options, ExtractReport& report) {
  report = ExtractReport{};
  report.startAt = report.prefixAt = report.restAt = report.blockAt = kNoPosition;
  Base64StreamInit(report.decoder, options.kernel, options.strict);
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
  if (MayRefuseInPlace(run)) {
    // Written in place, the input is gone as the output grows: a block that
    // may yet be refused at its end is first read through without writing.
    ExtractOptions dry = options;
    dry.dryRun = true;
    if (ExtractStream(inputName, tag, outputName, dry, report) != ExtractResult::kWritten) {
      CloseAll(run, true);
      return report.result;
    }
    report = ExtractReport{};
    report.startAt = report.prefixAt = report.restAt = report.blockAt = kNoPosition;
    Base64StreamInit(report.decoder, options.kernel, options.strict);
  }
  const bool succeeded = RunAll(run) && Finish(run);
  CloseAll(run, succeeded);
  return report.result;
}

}  // namespace oxtarn
