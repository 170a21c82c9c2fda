#include "engine/engine.h"

#include "common/buffer.h"
#include "engine/markers.h"
#include "fileio/name.h"
#include "text/find.h"
#include "text/sha256.h"
#include "text/utf16_input.h"

namespace oxtarn {
namespace {

// The smallest chunk read on a thread of its own; smaller ones (the tests'
// sizes) are read on the engine's thread, through the same two buffers.
constexpr size_t kReaderChunk = size_t(64) << 10;

// A marker looked for in the stream: `from` is where in the window a match
// may still begin.
struct Search {
  ByteView needle;
  size_t from = 0;
};

// The input's bytes [at, at + size), at `data`. Two buffers take turns: while
// the window lies in one, the next chunk is read into the other, behind room
// for the bytes a search may still need, which are copied there before the
// window moves over. Offsets within the window are plain sizes; only `at`
// needs 64 bits.
struct Window {
  ByteBuffer buffers[2];
  size_t room = 0;  // before each buffer's chunk: a marker's length
  int current = 0;
  uint8_t* data = nullptr;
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

// A regular file is written beside its name and put in place only once it
// is whole and has passed every check: until then the name keeps its old
// bytes, mode and links, or stays absent.
struct Output {
  PendingOutput file;
  bool open = false;
  bool toStandardOutput = false;  // not ours to close
};

struct Run {
  HostText inputName, outputName;
  const ExtractOptions& options;
  ExtractReport& report;
  Input input;
  Output output;
  Window window;
  ReadAhead reader;
  bool readerTried = false;  // this pass has tried to start the reader thread
  bool firstRead = true;     // the pass has not read yet: its encoding is not known
  Utf16Reader utf16 = {};    // a UTF-16 input's carry between chunks
  uint64_t rawRead = 0;      // bytes read in this pass, before any transcoding
  ByteBuffer decoded;        // where the next piece of the block decodes to
  ByteBuffer decodedSpare;   // with hashBeside: the piece before, until it is hashed
  ByteView hashLater;        // decoded bytes not yet handed to the digest
  bool hashBeside = false;   // the reader hashes the decoded pieces
  ByteBuffer hold;           // decoded bytes that wait for the start marker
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
  Input& in = run.input;
  if (IsStandardInputName(run.inputName)) {
    in.handle = StandardInputHandle();
    if (in.handle == kNoFileHandle) in.handle = kInvalidFileHandle;
  } else {
    in.handle = OpenFileWithMode(run.inputName, ModeReadShared);
    in.owned = in.handle != kInvalidFileHandle;
  }
  if (in.handle == kInvalidFileHandle) return false;
  // A regular file can be read twice (for a "*" tag); a named input that
  // cannot say what it is is not read. Standard input may be a handle the
  // system cannot describe (Wine's redirections): it is read as a stream.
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
    const size_t found = FindBytes(ByteView(w.data + s.from, w.size - s.from), s.needle);
    if (found != kNotFound) return s.from + found;
  }
  const size_t keep = s.needle.size - 1;
  if (w.size > keep && w.size - keep > s.from) s.from = w.size - keep;
  return kNotFound;
}

// --- the output ---

// The output being the input is no special case: the input is read through
// its own handle and replaced only once the read is done.
bool OpenOutput(Run& run) {
  Output& out = run.output;
  if (run.options.toStandardOutput) {
    out.file.handle = StandardOutputHandle();
    out.toStandardOutput = true;
    return out.file.handle != kNoFileHandle || Fail(run, ExtractResult::kCannotCreate, false);
  }
  out.file.rebootOk = run.options.rebootOk;
  if (!BeginOutputFile(run.outputName, out.file)) {
    return Fail(run, OutputFailure(out.file), true);
  }
  out.open = true;
  return true;
}

// At most a window's or the hold's bytes at a time: one write each.
bool WriteOut(Run& run, const uint8_t* bytes, size_t size) {
  const uint32_t put =
      size == 0 ? 0 : WriteBuffer(run.output.file.handle, bytes, static_cast<uint32_t>(size));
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

// --- the digest ---

void HashWork(void* sha, const uint8_t* data, size_t size) {
  Sha256Update(*static_cast<Sha256*>(sha), data, size);
}

// Hashes what waits, once the work handed to the reader is done: the
// digest's bytes stay in order.
void HashWhatWaits(Run& run) {
  if (run.reader.threaded) AwaitChunk(run.reader);
  HashWork(&run.sha, run.hashLater.data, run.hashLater.size);
  run.hashLater = ByteView();
}

// With the SHA extensions a decoded piece is hashed by the reader beside the
// next read, while this thread decodes the next piece into the other buffer
// (see AskNext): an extraction with the digest then takes about 1.2 times as
// long as one without, where hashing after the decoding took 1.5 times. The
// portable code hashes here: on the reader it took longer (timed in the same
// rounds on an 8-core VM, 192 MiB decoded: 0.95-1.12 s against 0.86-0.87 s).
bool HashesBeside(const ExtractOptions& options) {
  return options.checkDigest && ActiveSha256Kernel() != Sha256Kernel::kPortable;
}

void HashDecoded(Run& run, const uint8_t* bytes, size_t size) {
  if (!run.hashBeside) return HashWork(&run.sha, bytes, size);
  if (run.hashLater.size != 0) HashWhatWaits(run);
  run.hashLater = ByteView(bytes, size);
  ByteBuffer hashed = static_cast<ByteBuffer&&>(run.decoded);
  run.decoded = static_cast<ByteBuffer&&>(run.decodedSpare);
  run.decodedSpare = static_cast<ByteBuffer&&>(hashed);
}

bool Emit(Run& run, const uint8_t* bytes, size_t size) {
  if (size == 0) return true;
  if (run.options.checkDigest) HashDecoded(run, bytes, size);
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
  const uint8_t* in = run.window.data + run.blockFrom;
  const ExtractOptions& o = run.options;
  if (o.observe != nullptr)
    o.observe(o.observeContext, in, to - run.blockFrom, run.window.at + run.blockFrom, true);
  const size_t made = Base64StreamFeed(run.report.decoder, in, to - run.blockFrom, run.decoded.data());
  run.blockFrom = to;
  run.report.blockSize = run.window.at + to - run.report.blockAt;
  return Emit(run, run.decoded.data(), made);
}

// --- the cut: the prefix, the rest of the start marker, the block up to the end marker ---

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

// --- the cut of an XML element, over one window ---

// Decodes a text event behind what the window's earlier ones decoded: their
// bytes are written together, once a window. The texts of a window are no
// longer than the window, nor then their bytes than the decoded buffer.
void FeedXmlText(Run& run, size_t& made) {
  ExtractReport& r = run.report;
  const ByteView text = r.xml.text;
  const ExtractOptions& o = run.options;
  if (o.observe != nullptr) o.observe(o.observeContext, text.data, text.size, r.xml.textAt, true);
  // The decoder notes offsets from its position: the text's, in the block.
  r.decoder.position = r.xml.textAt - r.blockAt;
  made += Base64StreamFeed(r.decoder, text.data, text.size, run.decoded.data() + made);
}

bool AdvanceXml(Run& run) {
  Window& w = run.window;
  ExtractReport& r = run.report;
  size_t i = run.blockFrom, made = 0;
  while (i < w.size && run.phase != Phase::kDone) {
    size_t used = 0;
    const XmlEvent event = XmlScanNext(r.xml, w.data + i, w.size - i, used);
    i += used;
    if (event == XmlEvent::kStart) {
      if (!GateFound(run, 0)) return false;
      r.startAt = r.restAt = r.xml.startAt;
      r.blockAt = w.at + i;
      run.phase = Phase::kBlock;
    } else if (event == XmlEvent::kText) {
      FeedXmlText(run, made);
    } else if (event == XmlEvent::kEnd) {
      r.endFound = true;
      run.phase = Phase::kDone;
      // The end tag's "<"; an empty element's block is empty.
      r.blockSize = r.xml.markAt > r.blockAt ? r.xml.markAt - r.blockAt : 0;
    }
    if (run.phase == Phase::kBlock) r.blockSize = r.xml.position - r.blockAt;
  }
  // The scan carries what it needs: nothing of the window is kept.
  run.blockFrom = run.rest.from = w.size;
  return Emit(run, run.decoded.data(), made);
}

bool ScanGate(Run& run) {
  const size_t at = FindInWindow(run.window, run.gate);
  return at == kNotFound || GateFound(run, at);
}

// --- reading ---

void KeepFrom(size_t& keep, const Search& s) {
  if (s.from < keep) keep = s.from;
}

// How many bytes at the window's end some search still needs; the searches'
// offsets then count from the first of them.
size_t DropUnneeded(Run& run) {
  Window& w = run.window;
  size_t keep = w.size;
  if (!run.gateKnown && !run.gate.needle.empty()) KeepFrom(keep, run.gate);
  if (run.cutting && run.phase == Phase::kPrefix) KeepFrom(keep, run.prefix);
  if (run.cutting && run.phase == Phase::kRest) KeepFrom(keep, run.rest);
  if (run.cutting && run.phase == Phase::kBlock && run.blockFrom < keep) keep = run.blockFrom;
  Search* searches[] = {&run.gate, &run.prefix, &run.rest, &run.end};
  for (Search* s : searches) s->from = s->from > keep ? s->from - keep : 0;
  run.blockFrom = run.blockFrom > keep ? run.blockFrom - keep : 0;
  return w.size - keep;
}

size_t ChunkSize(const Run& run) { return run.options.chunkSize == 0 ? 1 : run.options.chunkSize; }

// Where a chunk is read into a buffer: behind its room; UTF-16 at the
// buffer's end, from where it is turned into UTF-8 behind the room.
uint8_t* ReadPlace(Run& run, int buffer) {
  ByteBuffer& b = run.window.buffers[buffer];
  if (run.report.encoding == TextEncoding::kBytes) return b.data() + run.window.room;
  return b.data() + b.capacity() - ChunkSize(run);
}

// The next chunk goes into the buffer the window is not in. With it goes the
// decoded piece still to hash.
void AskNext(Run& run) {
  ReadAheadWork hash;
  if (run.hashLater.size != 0) {
    hash.run = HashWork;
    hash.context = &run.sha;
    hash.data = run.hashLater.data;
    hash.size = run.hashLater.size;
    run.hashLater = ByteView();
  }
  AskChunk(run.reader, run.input.handle, ReadPlace(run, 1 - run.window.current),
           static_cast<uint32_t>(ChunkSize(run)), hash);
}

// The first chunk of a pass, read behind the room of buffer `next`: an input
// that starts with a UTF-16 byte order mark is read from here on as UTF-8.
// Its buffers grow for the longer text, and this chunk goes into the
// window's own buffer, empty at a pass's start, which then takes the turn.
bool TakeEncoding(Run& run, int& next, uint32_t& got) {
  Window& w = run.window;
  uint8_t* raw = w.buffers[next].data() + w.room;
  const size_t chunk = ChunkSize(run);
  if (got == 1 && (raw[0] == 0xFF || raw[0] == 0xFE)) {
    // A pipe (or a chunk of one byte) gave the first byte alone: the mark
    // needs the second, for which the buffer has a byte to spare.
    uint32_t more = 0;
    AskChunk(run.reader, run.input.handle, raw + 1, static_cast<uint32_t>(chunk > 1 ? chunk - 1 : 1));
    if (!CollectChunk(run.reader, more)) return Fail(run, ExtractResult::kReadFailed, true);
    got += more;
    run.rawRead += more;
  }
  run.report.encoding = DetectTextEncoding(raw, got);
  if (run.report.encoding == TextEncoding::kBytes) return true;
  Utf16ReaderInit(run.utf16, run.report.encoding);
  const size_t capacity = w.room + Utf16ToUtf8Bound(chunk);
  const int other = 1 - next;
  if (w.buffers[other].capacity() < capacity && !w.buffers[other].Allocate(capacity))
    return Fail(run, ExtractResult::kOutOfMemory, false);
  got = static_cast<uint32_t>(
      Utf16ToUtf8(run.utf16, raw + kUtf16MarkSize, got - kUtf16MarkSize, w.buffers[other].data() + w.room));
  if (w.buffers[next].capacity() < capacity && !w.buffers[next].Allocate(capacity))
    return Fail(run, ExtractResult::kOutOfMemory, false);
  next = other;
  return true;
}

// A UTF-16 chunk, read at the buffer's end, as UTF-8 behind the room; at
// the input's end, what the reader still carries.
uint32_t TranscodeChunk(Run& run, int next, uint32_t got) {
  ByteBuffer& b = run.window.buffers[next];
  uint8_t* out = b.data() + run.window.room;
  if (got == 0) return static_cast<uint32_t>(Utf16Finish(run.utf16, out));
  return static_cast<uint32_t>(Utf16ToUtf8(run.utf16, ReadPlace(run, next), got, out));
}

// Takes the chunk read meanwhile, with the bytes kept in front of it, as the
// new window, and asks for the one after it. False when the read failed or a
// stream ran too long.
bool ReadNext(Run& run, bool& atEnd) {
  Window& w = run.window;
  const size_t kept = DropUnneeded(run);
  // The searches keep less than a marker's length, so they always fit in
  // front of the chunk; were it ever otherwise, the call fails rather than
  // write outside the buffer.
  if (kept > w.room) return Fail(run, ExtractResult::kOutOfMemory, false);
  if (run.reader.state == ReadAhead::State::kIdle) AskNext(run);
  uint32_t got = 0;
  if (!CollectChunk(run.reader, got)) return Fail(run, ExtractResult::kReadFailed, true);
  run.rawRead += got;
  const uint32_t rawGot = got;
  int next = 1 - w.current;
  if (run.firstRead) {
    run.firstRead = false;
    if (!TakeEncoding(run, next, got)) return false;
  } else if (run.report.encoding != TextEncoding::kBytes) {
    got = TranscodeChunk(run, next, got);
  }
  uint8_t* chunk = w.buffers[next].data() + w.room;
  uint8_t* front = chunk - kept;
  for (size_t i = 0; i < kept; ++i) front[i] = w.data[w.size - kept + i];
  w.current = next;
  w.at += w.size - kept;
  w.data = front;
  w.size = kept;
  const ExtractOptions& o = run.options;
  if (o.observe != nullptr) o.observe(o.observeContext, chunk, got, w.at + w.size, false);
  w.size += got;
  atEnd = rawGot == 0;
  const uint64_t total = run.report.encoding == TextEncoding::kBytes ? w.at + w.size : run.rawRead;
  if (total > run.report.inputSize) run.report.inputSize = total;
  if (o.progress != nullptr) o.progress(o.progressContext, total, run.input.size);
  if (atEnd) return true;
  // Only an input of more than one chunk has a read to overlap, and only a
  // large chunk pays for the thread. Only a disk file: a read ahead on a pipe
  // could wait for its writer after the block has ended, and the call with it.
  if (!run.readerTried && run.input.seekable && rawGot == ChunkSize(run) && rawGot >= kReaderChunk) {
    run.readerTried = true;
    StartReadAhead(run.reader);
  }
  AskNext(run);
  return true;
}

// Reads to the input's end, doing what each window asks, while the reader
// reads the chunk after. Stops early once the cut is done and the start
// marker as written has been seen (unless the whole input is to be counted):
// on a stream with a "*" tag that marker may come after the block's end. The
// reader stops with it.
bool PassOverChunks(Run& run) {
  for (bool atEnd = false; !atEnd;) {
    if (!ReadNext(run, atEnd)) return false;
    if (!run.gateKnown && run.gate.needle.size > 0 && !ScanGate(run)) return false;
    if (run.cutting && run.phase != Phase::kDone &&
        !(run.options.xml ? AdvanceXml(run) : AdvanceCut(run, atEnd)))
      return false;
    const bool cutDone = run.gateKnown && (!run.cutting || run.phase == Phase::kDone);
    if (cutDone && !run.options.readToEnd) return true;
  }
  return true;
}

bool Pass(Run& run) {
  run.readerTried = false;
  run.firstRead = true;
  run.rawRead = 0;
  run.report.encoding = TextEncoding::kBytes;
  const bool passed = PassOverChunks(run);
  StopReadAhead(run.reader);
  return passed;
}

bool Allocate(Run& run, HostText tag) {
  if (!BuildMarkers(tag, run.startMarker, run.endMarker)) return false;
  const size_t longest =
      run.startMarker.size() > run.endMarker.size() ? run.startMarker.size() : run.endMarker.size();
  const size_t chunk = ChunkSize(run);
  Window& w = run.window;
  w.room = longest;
  // One byte to spare: see TakeEncoding.
  if (!w.buffers[0].Allocate(longest + chunk + 1) || !w.buffers[1].Allocate(longest + chunk + 1))
    return false;
  w.data = w.buffers[0].data() + longest;
  run.hashBeside = HashesBeside(run.options);
  if (run.hashBeside && !run.decodedSpare.Allocate(chunk + longest)) return false;
  return run.decoded.Allocate(chunk + longest);
}

// Sets the searches up. A "*" splits the start marker into a prefix, passed
// first, and the rest; the marker as written must still occur somewhere for
// anything to be written, so then it is looked for on its own as well.
void PlanSearches(Run& run) {
  const ByteView start = run.startMarker.view();
  run.end.needle = run.endMarker.view();
  if (run.options.xml) {
    // The name as written, "*" included: an element's name has no pattern.
    XmlScanInit(run.report.xml, start.Head(start.size - 1).Tail(1));
    run.rest.needle = start;
    run.phase = Phase::kRest;
    return;
  }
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
  const uint64_t at = ForeignByteAt(r);
  // Offsets in UTF-16 text count its UTF-8 bytes: no place in the file.
  if (at == kNoPosition || !run.input.seekable || r.encoding != TextEncoding::kBytes) return;
  if (!SeekFileTo(run.input.handle, run.input.origin)) return;
  uint64_t line = 1, lineStart = 0, done = 0;
  // The passes are over and their reader stopped: a window buffer is free.
  ByteBuffer& buffer = run.window.buffers[0];
  while (done < at) {
    const uint64_t left = at - done;
    const uint32_t want = static_cast<uint32_t>(left < buffer.capacity() ? left : buffer.capacity());
    uint32_t got = 0;
    if (!ReadChunk(run.input.handle, buffer.data(), want, got) || got == 0) return;
    for (uint32_t i = 0; i < got; ++i) {
      if (buffer.data()[i] == '\n') {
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
  if (run.options.checkDigest) {
    HashWhatWaits(run);
    Sha256Final(run.sha, r.digest);
  }
  const bool xmlRefused = run.options.xml && r.xml.refusal != XmlRefusal::kNone;
  if (run.options.strict && (!r.endFound || !IsBase64StreamClean(r.decoder) || xmlRefused)) {
    LocateForeignByte(run);
    return Fail(run, ExtractResult::kNotWhole, false);
  }
  if (run.options.checkDigest) {
    for (size_t i = 0; i < 32; ++i) {
      if (r.digest[i] != run.options.digest[i]) return Fail(run, ExtractResult::kDigestMismatch, false);
    }
  }
  r.result = ExtractResult::kWritten;
  return true;
}

// The input is closed first, so that an output that replaces it (in place)
// finds it free. A failed call drops the temporary file: the output's name
// keeps what it had.
void CloseAll(Run& run, bool succeeded) {
  if (run.input.owned) CloseFileHandle(run.input.handle);
  Output& out = run.output;
  if (!out.open) return;
  if (!succeeded) {
    DiscardOutputFile(out.file);
  } else if (!CommitOutputFile(out.file)) {
    Fail(run, OutputFailure(out.file), true);
  } else {
    run.report.atReboot = out.file.atReboot;
  }
}

}  // namespace

ExtractResult OutputFailure(const PendingOutput& file) {
  return file.inUse      ? ExtractResult::kOutputInUse
         : file.readOnly ? ExtractResult::kOutputReadOnly
                         : ExtractResult::kCannotCreate;
}

uint64_t ForeignByteAt(const ExtractReport& r) {
  const uint64_t foreign =
      r.decoder.foreignAt == kNoForeignByte ? kNoPosition : r.blockAt + r.decoder.foreignAt;
  const bool refused = r.xml.refusal != XmlRefusal::kNone;
  return refused && r.xml.refusalAt < foreign ? r.xml.refusalAt : foreign;
}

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
  const bool succeeded = RunAll(run) && Finish(run);
  CloseAll(run, succeeded);
  return report.result;
}

}  // namespace oxtarn
