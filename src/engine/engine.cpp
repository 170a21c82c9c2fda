#include "engine/engine.h"

#include "common/buffer.h"
#include "engine/extract_each.h"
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
  size_t room = 0;  // before each buffer's chunk: the longest marker
  int current = 0;
  uint8_t* data = nullptr;
  uint64_t at = 0;
  size_t size = 0;
};

// kPrefix: a "*" tag's prefix; kStart: the next start marker of a block not
// yet found; kBlock: inside the active block; kDone: every block has ended.
enum class Phase { kPrefix, kStart, kBlock, kDone };

struct Input {
  FileHandle handle = kInvalidFileHandle;
  FileIdentity identity;
  bool owned = false;     // opened here, closed here
  bool seekable = false;  // a disk file: it can be read a second time
  uint64_t origin = 0;    // its position when reading began
  // Bytes from the origin to its end, when known.
  uint64_t size = kNoPosition;
};

// One tag and its output. A regular file is written beside its name and put
// in place only once every block is whole and has passed every check: until
// then the name keeps its old bytes, mode and links, or stays absent.
struct Block {
  const EachPair* words = nullptr;
  ExtractReport* report = nullptr;
  ByteBuffer startMarker, endMarker;
  ByteView start;  // the start marker looked for: with "*", the rest after it
  PendingOutput file;
  bool open = false;  // the temporary file exists (or standard output is ours)
  bool found = false;
  Sha256 sha = {};
};

// A call's whole state. No constructor: a value-initialized Run is zeroed in
// one stroke before its few other defaults are stored, where a constructor
// costs a store for every member (some 600 bytes of the DLL).
struct Run {
  HostText inputName;
  const ExtractOptions* optionsPointer;
  bool strip;
  Block blocks[kMaxEachPairs];
  size_t count = 0;
  size_t left = 0;  // blocks whose start marker has not been found
  Block* active = nullptr;
  // How the call failed: its result, the block it concerns (or none), and
  // the failing system call's error code.
  ExtractResult result = ExtractResult::kWritten;
  Block* failed = nullptr;
  uint32_t systemError = 0;
  uint64_t inputRead = 0;
  TextEncoding encoding = TextEncoding::kBytes;
  Input input;
  Window window;
  ReadAhead reader;
  bool readerTried = false;  // this pass has tried to start the reader thread
  bool firstRead = true;     // the pass has not read yet: its encoding is not known
  Utf16Reader utf16 = {};    // a UTF-16 input's carry between chunks
  uint64_t rawRead = 0;      // bytes read in this pass, before any transcoding
  // Where the next piece of the block decodes to: one buffer, or with
  // hashBeside two in turn, the other holding the piece before until it is
  // hashed.
  ByteBuffer decodedBuffers[2];
  uint8_t* decoded;
  ByteView hashLater;              // decoded bytes not yet handed to the digest,
  Sha256* hashLaterSha = nullptr;  // and the digest they go to
  bool hashBeside = false;         // the reader hashes the decoded pieces
  ByteBuffer hold;                 // decoded bytes that wait for the start marker
  size_t held = 0;
  Search gate, prefix;
  bool gateKnown = true;  // the start marker, as written, occurs (with "*": not yet known)
  bool cutting = true;
  Phase phase = Phase::kStart;
  size_t from = 0;       // where the search for a start marker goes on, in the window
  size_t blockFrom = 0;  // the next block byte to decode, in the window
  size_t endFrom = 0;    // where the end marker may still begin
  size_t longestStart = 0;
  PendingOutput stripped;
  bool strippedOpen = false;
  bool stripping = false;    // the pass that writes the stripped input
  uint64_t stripAt = 0;      // where it is, in the offsets the blocks count
  size_t stripFrom = 0;      // the next window byte it writes or skips
  size_t markLeft = 0;       // bytes of a UTF-16 byte order mark still to copy
  bool stripFailed = false;  // the stripped input could not be put in place
  size_t committed = 0;

  const ExtractOptions& options() const { return *optionsPointer; }
};

// Records why the call failed; `withSystemError` when a system call said no.
bool Fail(Run& run, Block* block, ExtractResult result, bool withSystemError) {
  run.result = result;
  run.failed = block;
  run.systemError = withSystemError ? LastSystemError() : 0;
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

// --- the outputs ---

// The output being the input is no special case: the input is read through
// its own handle and replaced only once the read is done.
bool OpenOutput(Run& run, Block& b) {
  if (run.options().dryRun) return true;
  if (run.options().toStandardOutput) {
    b.file.handle = StandardOutputHandle();
    return b.file.handle != kNoFileHandle || Fail(run, &b, ExtractResult::kCannotCreate, false);
  }
  b.file.rebootOk = run.options().rebootOk;
  if (!BeginOutputFile(b.words->output, b.file)) return Fail(run, &b, OutputFailure(b.file), true);
  b.open = true;
  return true;
}

// At most a window's or the hold's bytes at a time: one write each.
bool WriteOut(Run& run, Block& b, const uint8_t* bytes, size_t size) {
  const uint32_t put = size == 0 ? 0 : WriteBuffer(b.file.handle, bytes, static_cast<uint32_t>(size));
  b.report->written += put;
  return put == size || Fail(run, &b, ExtractResult::kWriteFailed, true);
}

// Decoded bytes wait in memory until the start marker is known to occur.
bool Hold(Run& run, const uint8_t* bytes, size_t size) {
  if (run.hold.empty() && !run.hold.Allocate(kHoldLimit))
    return Fail(run, run.active, ExtractResult::kOutOfMemory, false);
  if (size > kHoldLimit - run.held) return Fail(run, run.active, ExtractResult::kNeedsSeekable, false);
  for (size_t i = 0; i < size; ++i) run.hold.data()[run.held + i] = bytes[i];
  run.held += size;
  return true;
}

// --- the digests ---

void HashWork(void* sha, const uint8_t* data, size_t size) {
  Sha256Update(*static_cast<Sha256*>(sha), data, size);
}

// Hashes what waits, once the work handed to the reader is done: the
// digest's bytes stay in order.
void HashWhatWaits(Run& run) {
  if (run.reader.threaded) AwaitChunk(run.reader);
  if (run.hashLater.size != 0) HashWork(run.hashLaterSha, run.hashLater.data, run.hashLater.size);
  run.hashLater = ByteView();
}

// With the SHA extensions a decoded piece is hashed by the reader beside the
// next read, while this thread decodes the next piece into the other buffer
// (see AskNext): an extraction with the digest then takes about 1.2 times as
// long as one without, where hashing after the decoding took 1.5 times. The
// portable code hashes here: on the reader it took longer (timed in the same
// rounds on an 8-core VM, 192 MiB decoded: 0.95-1.12 s against 0.86-0.87 s).
void HashDecoded(Run& run, Block& b, const uint8_t* bytes, size_t size) {
  if (!run.hashBeside) return HashWork(&b.sha, bytes, size);
  if (run.hashLater.size != 0) HashWhatWaits(run);
  run.hashLater = ByteView(bytes, size);
  run.hashLaterSha = &b.sha;
  ByteBuffer* pair = run.decodedBuffers;
  run.decoded = run.decoded == pair[0].data() ? pair[1].data() : pair[0].data();
}

// The active block's decoded bytes.
bool Emit(Run& run, const uint8_t* bytes, size_t size) {
  Block& b = *run.active;
  if (size == 0) return true;
  if (b.words->checkDigest) HashDecoded(run, b, bytes, size);
  if (!run.gateKnown) return Hold(run, bytes, size);
  return run.options().dryRun || WriteOut(run, b, bytes, size);
}

// A "*" tag's start marker as written occurs (at `at` in the window): from
// here on the output exists, and what was held goes into it.
bool GateFound(Run& run, size_t at) {
  Block& b = run.blocks[0];
  run.gateKnown = true;
  b.report->startAt = run.window.at + at;
  if (!b.found || run.options().dryRun) return true;
  if (!OpenOutput(run, b)) return false;
  const bool flushed = WriteOut(run, b, run.hold.data(), run.held);
  run.hold.Clear();
  run.held = 0;
  return flushed;
}

bool ScanGate(Run& run) {
  const size_t at = FindInWindow(run.window, run.gate);
  return at == kNotFound || GateFound(run, at);
}

// Block `b` begins at `blockAt` in the input; its start marker is at
// `startAt` (for a "*" tag, the rest of it). Its output is begun now, unless
// a "*" tag's marker as written has not been seen yet.
bool BeginBlock(Run& run, Block& b, uint64_t startAt, uint64_t blockAt) {
  ExtractReport& r = *b.report;
  b.found = true;
  --run.left;
  run.active = &b;
  r.restAt = startAt;
  if (run.gate.needle.empty()) r.startAt = startAt;
  r.blockAt = blockAt;
  run.phase = Phase::kBlock;
  return !run.gateKnown || OpenOutput(run, b);
}

// The active block has ended, at its end marker or the input's end: the
// decoder gives what it still holds, and the digest is complete.
bool EndBlock(Run& run) {
  Block& b = *run.active;
  ExtractReport& r = *b.report;
  // The reader may still hash the piece before: the decoded buffers are
  // both free only once it is done.
  if (run.hashBeside) HashWhatWaits(run);
  if (!Emit(run, run.decoded, Base64StreamFinish(r.decoder, run.decoded))) return false;
  if (b.words->checkDigest) {
    HashWhatWaits(run);
    Sha256Final(b.sha, r.digest);
  }
  run.active = nullptr;
  run.phase = run.left == 0 ? Phase::kDone : Phase::kStart;
  return true;
}

// The active block's bytes at `at` in the input, to its decoder (and to the
// observer); returns the bytes decoded at `out`.
size_t FeedBlock(Run& run, const uint8_t* in, size_t size, uint64_t at, uint8_t* out) {
  const ExtractOptions& o = run.options();
  if (o.observe != nullptr) o.observe(o.observeContext, in, size, at, true);
  return Base64StreamFeed(run.active->report->decoder, in, size, out);
}

// Decodes the active block's bytes from blockFrom up to `to` in the window.
bool DecodeUpTo(Run& run, size_t to) {
  if (to <= run.blockFrom) return true;
  ExtractReport& r = *run.active->report;
  const size_t made = FeedBlock(run, run.window.data + run.blockFrom, to - run.blockFrom,
                                run.window.at + run.blockFrom, run.decoded);
  run.blockFrom = to;
  r.blockSize = run.window.at + to - r.blockAt;
  return Emit(run, run.decoded, made);
}

// --- the cut: a "*" tag's prefix, the next start marker, the block up to its end marker ---

// The earliest start marker of a block not yet found that begins before
// `limit`: within that range every marker lies whole in the window, so no
// earlier one can still be cut off at its end.
Block* EarliestStart(Run& run, size_t limit, size_t& at) {
  Block* best = nullptr;
  at = kNotFound;
  const Window& w = run.window;
  for (size_t i = 0; i < run.count; ++i) {
    Block& b = run.blocks[i];
    if (b.found) continue;
    size_t to = limit + b.start.size - 1;
    if (to > w.size) to = w.size;
    if (to <= run.from) continue;
    const size_t found = FindBytes(ByteView(w.data + run.from, to - run.from), b.start);
    if (found != kNotFound && run.from + found < at) {
      at = run.from + found;
      best = &b;
    }
  }
  return best;
}

// Blocks are taken one after another: the search for the remaining tags
// goes on after a block's end marker, so a block inside another's is that
// one's content, not a block of its own.
bool AdvanceCut(Run& run, bool atEnd) {
  const Window& w = run.window;
  if (run.phase == Phase::kPrefix) {
    const size_t at = FindInWindow(run.window, run.prefix);
    if (at == kNotFound) return true;
    run.blocks[0].report->prefixAt = w.at + at;
    run.from = at + run.prefix.needle.size;
    run.phase = Phase::kStart;
  }
  for (;;) {
    if (run.phase == Phase::kStart) {
      const size_t reach = run.longestStart - 1;
      const size_t limit = atEnd ? w.size : (w.size > reach ? w.size - reach : 0);
      size_t at = 0;
      Block* b = EarliestStart(run, limit, at);
      if (b == nullptr) {
        if (limit > run.from) run.from = limit;
        return true;
      }
      run.blockFrom = run.endFrom = at + b->start.size;
      if (!BeginBlock(run, *b, w.at + at, w.at + run.blockFrom)) return false;
    }
    if (run.phase != Phase::kBlock) return true;
    Search end{run.active->endMarker.view(), run.endFrom};
    const size_t at = FindInWindow(w, end);
    run.endFrom = end.from;
    if (at == kNotFound) {
      // Past the end of the input nothing can begin the end marker any more.
      if (!DecodeUpTo(run, atEnd ? w.size : run.endFrom)) return false;
      return !atEnd || EndBlock(run);
    }
    run.active->report->endFound = true;
    if (!DecodeUpTo(run, at) || !EndBlock(run)) return false;
    run.from = at + end.needle.size;
  }
}

// --- the cut of XML elements, over one window ---

// Decodes a text event behind what the window's earlier ones decoded: their
// bytes are written together, once a window. The texts of a window are no
// longer than the window, nor then their bytes than the decoded buffer.
void FeedXmlText(Run& run, size_t& made) {
  ExtractReport& r = *run.active->report;
  // The decoder notes offsets from its position: the text's, in the block.
  r.decoder.position = r.xml.textAt - r.blockAt;
  made += FeedBlock(run, r.xml.text.data, r.xml.text.size, r.xml.textAt, run.decoded + made);
}

// Every block not yet found scans from `i` for its element; the earliest
// start tag's element becomes the active block. The others scanned past it,
// and begin again after its end.
bool StartXmlBlock(Run& run, size_t& i) {
  Window& w = run.window;
  Block* first = nullptr;
  size_t firstUsed = w.size - i;
  for (size_t k = 0; k < run.count; ++k) {
    Block& b = run.blocks[k];
    if (b.found) continue;
    size_t used = 0;
    if (XmlScanNext(b.report->xml, w.data + i, w.size - i, used) == XmlEvent::kStart && used <= firstUsed) {
      first = &b;
      firstUsed = used;
    }
  }
  i += firstUsed;
  if (first == nullptr) return true;
  const XmlScan& scan = first->report->xml;
  return BeginBlock(run, *first, scan.startAt, w.at + i);
}

void RestartXmlScans(Run& run, uint64_t position) {
  for (size_t k = 0; k < run.count; ++k) {
    Block& b = run.blocks[k];
    if (b.found) continue;
    XmlScanInit(b.report->xml, b.start.Head(b.start.size - 1).Tail(1));
    b.report->xml.position = position;
  }
}

bool AdvanceXml(Run& run) {
  Window& w = run.window;
  size_t i = run.blockFrom, made = 0;
  while (i < w.size && run.phase != Phase::kDone) {
    if (run.phase == Phase::kStart) {
      if (!StartXmlBlock(run, i)) return false;
      continue;
    }
    ExtractReport& r = *run.active->report;
    size_t used = 0;
    const XmlEvent event = XmlScanNext(r.xml, w.data + i, w.size - i, used);
    i += used;
    if (event == XmlEvent::kText) FeedXmlText(run, made);
    r.blockSize = r.xml.position - r.blockAt;
    if (event == XmlEvent::kEnd) {
      r.endFound = true;
      // The end tag's "<"; an empty element's block is empty.
      r.blockSize = r.xml.markAt > r.blockAt ? r.xml.markAt - r.blockAt : 0;
      const bool emitted = Emit(run, run.decoded, made);
      made = 0;
      if (!emitted || !EndBlock(run)) return false;
      RestartXmlScans(run, r.xml.position);
    }
  }
  // The scans carry what they need: nothing of the window is kept.
  run.blockFrom = run.from = w.size;
  return run.active == nullptr || Emit(run, run.decoded, made);
}

// --- the stripped input ---

bool WriteStrippedText(Run& run, const uint8_t* text, size_t size) {
  return size == 0 || WriteBuffer(run.stripped.handle, text, static_cast<uint32_t>(size)) == size ||
         Fail(run, nullptr, ExtractResult::kWriteFailed, true);
}

// The block whose content holds the input's byte `at`, or the first one
// after it; nullptr when none is left.
const ExtractReport* NextBlock(const Run& run, uint64_t at) {
  const ExtractReport* next = nullptr;
  for (size_t i = 0; i < run.count; ++i) {
    const ExtractReport* r = run.blocks[i].report;
    if (r->blockAt + r->blockSize > at && (next == nullptr || r->blockAt < next->blockAt)) next = r;
  }
  return next;
}

// The bytes of `text` up to the offset `limit` in the text as the cut read
// it, where stripAt moves to. A UTF-16 text's offsets count its UTF-8: it is
// walked a whole character at a time, so a character the window cuts in two
// waits for the next window.
size_t StripSpan(Run& run, const uint8_t* text, size_t size, bool atEnd, uint64_t limit) {
  if (run.encoding != TextEncoding::kBytes)
    return Utf16WalkTo(run.encoding, text, size, atEnd, limit, run.stripAt);
  const size_t n = limit - run.stripAt < size ? static_cast<size_t>(limit - run.stripAt) : size;
  run.stripAt += n;
  return n;
}

// The window's bytes, less what lies in a block's content: the input's own
// bytes, whatever its encoding, so that nothing outside the blocks changes.
bool StripWindow(Run& run, bool atEnd) {
  const Window& w = run.window;
  size_t i = run.stripFrom;
  const size_t mark = run.markLeft < w.size - i ? run.markLeft : w.size - i;
  if (!WriteStrippedText(run, w.data + i, mark)) return false;
  run.markLeft -= mark;
  i += mark;
  while (i < w.size) {
    const ExtractReport* block = NextBlock(run, run.stripAt);
    const bool inside = block != nullptr && block->blockAt <= run.stripAt;
    const uint64_t to = block == nullptr ? kNoPosition
                        : inside         ? block->blockAt + block->blockSize
                                         : block->blockAt;
    const size_t n = StripSpan(run, w.data + i, w.size - i, atEnd, to);
    if (!inside && !WriteStrippedText(run, w.data + i, n)) return false;
    i += n;
    if (run.stripAt < to) break;  // the window ends first
  }
  run.stripFrom = i;
  return true;
}

// --- reading ---

void KeepFrom(size_t& keep, size_t from) {
  if (from < keep) keep = from;
}

// How many bytes at the window's end some search still needs; the searches'
// offsets then count from the first of them.
size_t DropUnneeded(Run& run) {
  Window& w = run.window;
  size_t keep = w.size;
  if (!run.gateKnown) KeepFrom(keep, run.gate.from);
  if (run.cutting && run.phase == Phase::kPrefix) KeepFrom(keep, run.prefix.from);
  if (run.cutting && run.phase == Phase::kStart) KeepFrom(keep, run.from);
  if (run.cutting && run.phase == Phase::kBlock) KeepFrom(keep, run.blockFrom);
  if (run.stripping) KeepFrom(keep, run.stripFrom);
  size_t* offsets[] = {&run.gate.from, &run.prefix.from, &run.from,
                       &run.blockFrom, &run.endFrom,     &run.stripFrom};
  for (size_t* o : offsets) *o = *o > keep ? *o - keep : 0;
  return w.size - keep;
}

size_t ChunkSize(const Run& run) { return run.options().chunkSize == 0 ? 1 : run.options().chunkSize; }

// The pass reads UTF-16 text as UTF-8; the strip takes the input's own bytes.
bool Transcoding(const Run& run) { return run.encoding != TextEncoding::kBytes && !run.stripping; }

// Where a chunk is read into a buffer: behind its room; UTF-16 at the
// buffer's end, from where it is turned into UTF-8 behind the room.
uint8_t* ReadPlace(Run& run, int buffer) {
  ByteBuffer& b = run.window.buffers[buffer];
  if (!Transcoding(run)) return b.data() + run.window.room;
  return b.data() + b.capacity() - ChunkSize(run);
}

// The next chunk goes into the buffer the window is not in. With it goes the
// decoded piece still to hash.
void AskNext(Run& run) {
  ReadAheadWork hash;
  if (run.hashLater.size != 0) {
    hash.run = HashWork;
    hash.context = run.hashLaterSha;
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
    if (!CollectChunk(run.reader, more)) return Fail(run, nullptr, ExtractResult::kReadFailed, true);
    got += more;
    run.rawRead += more;
  }
  run.encoding = DetectTextEncoding(raw, got);
  if (run.encoding == TextEncoding::kBytes) return true;
  Utf16ReaderInit(run.utf16, run.encoding);
  const size_t capacity = w.room + Utf16ToUtf8Bound(chunk);
  const int other = 1 - next;
  if (w.buffers[other].capacity() < capacity && !w.buffers[other].Allocate(capacity))
    return Fail(run, nullptr, ExtractResult::kOutOfMemory, false);
  got = static_cast<uint32_t>(
      Utf16ToUtf8(run.utf16, raw + kUtf16MarkSize, got - kUtf16MarkSize, w.buffers[other].data() + w.room));
  if (w.buffers[next].capacity() < capacity && !w.buffers[next].Allocate(capacity))
    return Fail(run, nullptr, ExtractResult::kOutOfMemory, false);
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
  if (kept > w.room) return Fail(run, nullptr, ExtractResult::kOutOfMemory, false);
  if (run.reader.state == ReadAhead::State::kIdle) AskNext(run);
  uint32_t got = 0;
  if (!CollectChunk(run.reader, got)) return Fail(run, nullptr, ExtractResult::kReadFailed, true);
  run.rawRead += got;
  const uint32_t rawGot = got;
  int next = 1 - w.current;
  if (run.firstRead) {
    run.firstRead = false;
    if (!TakeEncoding(run, next, got)) return false;
  } else if (Transcoding(run)) {
    got = TranscodeChunk(run, next, got);
  }
  uint8_t* chunk = w.buffers[next].data() + w.room;
  uint8_t* front = chunk - kept;
  for (size_t i = 0; i < kept; ++i) front[i] = w.data[w.size - kept + i];
  w.current = next;
  w.at += w.size - kept;
  w.data = front;
  w.size = kept;
  const ExtractOptions& o = run.options();
  if (o.observe != nullptr) o.observe(o.observeContext, chunk, got, w.at + w.size, false);
  w.size += got;
  atEnd = rawGot == 0;
  const uint64_t total = Transcoding(run) ? run.rawRead : w.at + w.size;
  if (total > run.inputRead) run.inputRead = total;
  // The most any pass has read: a second pass over a disk file (a "*" tag's
  // cut) does not take the figure back, and the strip's says nothing.
  if (o.progress != nullptr && !run.stripping) o.progress(o.progressContext, run.inputRead, run.input.size);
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
// reads the chunk after. Stops early once every block has ended and the
// start marker as written has been seen (unless the whole input is to be
// counted): on a stream with a "*" tag that marker may come after the
// block's end. The reader stops with it.
bool PassOverChunks(Run& run) {
  for (bool atEnd = false; !atEnd;) {
    if (!ReadNext(run, atEnd)) return false;
    if (run.stripping) {
      if (!StripWindow(run, atEnd)) return false;
      continue;
    }
    if (!run.gateKnown && !ScanGate(run)) return false;
    if (run.cutting && run.phase != Phase::kDone &&
        !(run.options().xml ? AdvanceXml(run) : AdvanceCut(run, atEnd)))
      return false;
    const bool cutDone = run.gateKnown && (!run.cutting || run.phase == Phase::kDone);
    if (cutDone && !run.options().readToEnd) return true;
  }
  // A block cut short by the input's end ends there.
  return run.active == nullptr || EndBlock(run);
}

bool Pass(Run& run) {
  run.readerTried = false;
  run.rawRead = 0;
  // The strip reads in the encoding the cut found.
  run.firstRead = !run.stripping;
  if (!run.stripping) run.encoding = TextEncoding::kBytes;
  const bool passed = PassOverChunks(run);
  StopReadAhead(run.reader);
  return passed;
}

bool Allocate(Run& run, const EachPair* pairs, size_t count, ExtractReport* reports) {
  size_t longest = 0;
  run.count = run.left = count;
  for (size_t i = 0; i < count; ++i) {
    Block& b = run.blocks[i];
    ExtractReport& r = reports[i];
    r = ExtractReport{};
    r.startAt = r.prefixAt = r.restAt = r.blockAt = kNoPosition;
    Base64StreamInit(r.decoder, run.options().kernel, run.options().strict);
    b.words = &pairs[i];
    b.report = &r;
    if (pairs[i].checkDigest) {
      Sha256Init(b.sha);
      run.hashBeside = ActiveSha256Kernel() != Sha256Kernel::kPortable;
    }
    if (!BuildMarkers(pairs[i].tag, b.startMarker, b.endMarker)) return false;
    b.start = b.startMarker.view();
    const size_t start = b.startMarker.size(), end = b.endMarker.size();
    if (start > run.longestStart) run.longestStart = start;
    if (start > longest) longest = start;
    if (end > longest) longest = end;
  }
  const size_t chunk = ChunkSize(run);
  Window& w = run.window;
  w.room = longest;
  // One byte to spare: see TakeEncoding.
  if (!w.buffers[0].Allocate(longest + chunk + 1) || !w.buffers[1].Allocate(longest + chunk + 1))
    return false;
  w.data = w.buffers[0].data() + longest;
  if (run.hashBeside && !run.decodedBuffers[1].Allocate(chunk + longest)) return false;
  run.decoded = run.decodedBuffers[0].Allocate(chunk + longest) ? run.decodedBuffers[0].data() : nullptr;
  return run.decoded != nullptr;
}

// Sets the searches up. A "*" splits the one tag's start marker into a
// prefix, passed first, and the rest; the marker as written must still occur
// somewhere for anything to be written, so then it is looked for on its own
// as well. An element's name has no pattern: with `xml`, "*" is a letter.
void PlanSearches(Run& run) {
  Block& b = run.blocks[0];
  const ByteView start = b.startMarker.view();
  if (run.options().xml) return RestartXmlScans(run, 0);
  const size_t star = run.count == 1 ? FindElement(start, uint8_t('*')) : kNotFound;
  if (star == kNotFound) return;
  run.gate.needle = start;
  run.gateKnown = false;
  run.prefix.needle = start.Head(star);
  b.start = start.Tail(star + 1);
  run.longestStart = b.start.size;
  run.phase = Phase::kPrefix;
}

// A disk file is read twice for a "*" tag: once for the marker as written,
// then for the cut. A stream is cut in one pass, its bytes held meanwhile.
bool RunAll(Run& run) {
  if (!run.gateKnown && run.input.seekable) {
    run.cutting = false;
    if (!Pass(run) || !run.gateKnown) return true;
    const uint64_t startAt = run.blocks[0].report->startAt;
    if (!SeekFileTo(run.input.handle, run.input.origin))
      return Fail(run, nullptr, ExtractResult::kReadFailed, true);
    run.window.at = 0;
    run.window.size = 0;
    run.prefix.from = 0;
    run.cutting = true;
    if (!Pass(run)) return false;
    run.blocks[0].report->startAt = startAt;
    return true;
  }
  return Pass(run);
}

// The line and column of a refused block's foreign byte, for the message:
// counted only now, by reading a disk file again up to it, so that the
// stream's pass costs nothing for it. A stream stays without them.
void LocateForeignByte(Run& run, ExtractReport& r) {
  const uint64_t at = ForeignByteAt(r);
  // Offsets in UTF-16 text count its UTF-8 bytes: no place in the file.
  if (at == kNoPosition || !run.input.seekable || run.encoding != TextEncoding::kBytes) return;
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

// Every block, in the order given, must have been found, whole and (where
// one is given) match its digest.
bool CheckBlocks(Run& run) {
  if (!run.gateKnown) return Fail(run, &run.blocks[0], ExtractResult::kNoStartMarker, false);
  for (size_t i = 0; i < run.count; ++i) {
    Block& b = run.blocks[i];
    ExtractReport& r = *b.report;
    if (!b.found) return Fail(run, &b, ExtractResult::kNoStartMarker, false);
    // The strip removes only what lies between a start and an end marker: a
    // block the input's end cut short would take the rest of the input with it.
    if (run.strip && !r.endFound) return Fail(run, &b, ExtractResult::kNotWhole, false);
    const bool xmlRefused = run.options().xml && r.xml.refusal != XmlRefusal::kNone;
    if (run.options().strict && (!r.endFound || !IsBase64StreamClean(r.decoder) || xmlRefused)) {
      LocateForeignByte(run, r);
      return Fail(run, &b, ExtractResult::kNotWhole, false);
    }
    if (!b.words->checkDigest) continue;
    for (size_t k = 0; k < 32; ++k) {
      if (r.digest[k] != b.words->digest[k]) return Fail(run, &b, ExtractResult::kDigestMismatch, false);
    }
  }
  return true;
}

// A second pass over the input, into a temporary file beside it: its bytes
// as they were, without the content of each block. A UTF-16 text keeps its
// byte order mark, and every code unit outside the blocks (a lone surrogate
// or an odd last byte too).
bool WriteStripped(Run& run) {
  if (!SeekFileTo(run.input.handle, run.input.origin))
    return Fail(run, nullptr, ExtractResult::kReadFailed, true);
  run.stripped.rebootOk = run.options().rebootOk;
  if (!BeginOutputFile(run.inputName, run.stripped))
    return Fail(run, nullptr, OutputFailure(run.stripped), true);
  run.strippedOpen = true;
  run.markLeft = run.encoding == TextEncoding::kBytes ? 0 : kUtf16MarkSize;
  run.window.at = 0;
  run.window.size = 0;
  run.cutting = false;
  run.stripping = true;
  return Pass(run);
}

// Every output in the order given, then the stripped input. A failure
// part-way leaves the ones before it in place: `committed` counts them.
bool CommitAll(Run& run, bool& atReboot) {
  for (size_t i = 0; i < run.count; ++i) {
    Block& b = run.blocks[i];
    if (!b.open) continue;
    b.open = false;
    if (!CommitOutputFile(b.file)) return Fail(run, &b, OutputFailure(b.file), true);
    atReboot |= b.file.atReboot;
    ++run.committed;
  }
  if (!run.strippedOpen) return true;
  run.strippedOpen = false;
  run.stripFailed = !CommitOutputFile(run.stripped);
  if (run.stripFailed) return Fail(run, nullptr, OutputFailure(run.stripped), true);
  atReboot |= run.stripped.atReboot;
  return true;
}

// A failed call drops every temporary file: each name keeps what it had.
void DiscardAll(Run& run) {
  for (size_t i = 0; i < run.count; ++i) {
    if (run.blocks[i].open) DiscardOutputFile(run.blocks[i].file);
  }
  if (run.strippedOpen) DiscardOutputFile(run.stripped);
}

// The one extraction both calls run: `reports` has one report per pair.
// The input is closed before anything is put in place, so that an output or
// stripped copy that replaces it finds it free.
void Extract(HostText inputName, const EachPair* pairs, size_t count, const ExtractOptions& options,
             bool strip, ExtractReport* reports, EachReport& each) {
  Run run = Run();  // see Run
  run.inputName = inputName;
  run.optionsPointer = &options;
  run.strip = strip;
  bool succeeded =
      Allocate(run, pairs, count, reports) || Fail(run, nullptr, ExtractResult::kOutOfMemory, false);
  if (succeeded) PlanSearches(run);
  succeeded = succeeded && (OpenInput(run) || Fail(run, nullptr, ExtractResult::kInputUnreadable, true));
  succeeded = succeeded && RunAll(run) && CheckBlocks(run) && (!strip || WriteStripped(run));
  if (run.input.owned) CloseFileHandle(run.input.handle);
  each.atReboot = false;
  if (succeeded && !CommitAll(run, each.atReboot)) each.committed = run.committed;
  DiscardAll(run);
  // What concerns the whole call goes into the report of the block that
  // failed (the first one when the input did).
  each.result = run.result;
  each.failedPair = run.failed == nullptr ? kNoPair : static_cast<size_t>(run.failed - run.blocks);
  each.stripFailed = run.stripFailed;
  each.inputRead = run.inputRead;
  each.count = count;
  ExtractReport& r = run.failed == nullptr ? reports[0] : *run.failed->report;
  r.result = run.result;
  r.systemError = run.systemError;
  r.encoding = run.encoding;
  r.inputSize = run.inputRead;
  r.atReboot = each.atReboot;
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
  EachPair pair;
  pair.tag = tag;
  pair.output = outputName;
  pair.checkDigest = options.checkDigest;
  for (size_t i = 0; i < 32; ++i) pair.digest[i] = options.digest[i];
  EachReport each;
  Extract(inputName, &pair, 1, options, false, &report, each);
  return report.result;
}

ExtractResult ExtractEachStream(HostText inputName, const EachPair* pairs, size_t count,
                                const EachOptions& options, EachReport& report) {
  report = EachReport{};
  if (count == 0 || count > kMaxEachPairs) {
    report.result = report.detail.result = ExtractResult::kUsage;
    report.failedPair = kNoPair;
    return report.result;
  }
  ExtractReport reports[kMaxEachPairs];
  Extract(inputName, pairs, count, options.common, options.strip, reports, report);
  report.detail = reports[report.failedPair == kNoPair ? 0 : report.failedPair];
  return report.result;
}

}  // namespace oxtarn
