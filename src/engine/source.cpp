#include "engine/source.h"

#include "fileio/name.h"

namespace oxtarn {
namespace {

// The smallest chunk read on a thread of its own; smaller ones (the tests'
// sizes) are read on the engine's thread, through the same two buffers.
constexpr size_t kReaderChunk = size_t(64) << 10;

// The pass reads UTF-16 text as UTF-8; a raw pass takes the input's bytes.
bool Transcoding(const Source& s) { return s.encoding != TextEncoding::kBytes && !s.raw; }

// Where a chunk is read into a buffer: behind its room; UTF-16 at the
// buffer's end, from where it is turned into UTF-8 behind the room.
uint8_t* ReadPlace(Source& s, int buffer) {
  ByteBuffer& b = s.window.buffers[buffer];
  if (!Transcoding(s)) return b.data() + s.window.room;
  return b.data() + b.capacity() - ChunkSize(*s.options);
}

// The next chunk goes into the buffer the window is not in. With it goes the
// work the reader runs after the read.
void AskNext(Source& s) {
  const ReadAheadWork work = s.nextWork;
  s.nextWork = ReadAheadWork();
  AskChunk(s.reader, s.input.handle, ReadPlace(s, 1 - s.window.current),
           static_cast<uint32_t>(ChunkSize(*s.options)), work);
}

// The first chunk of a pass, read behind the room of buffer `next`: an input
// that starts with a UTF-16 byte order mark is read from here on as UTF-8.
// Its buffers grow for the longer text, and this chunk goes into the
// window's own buffer, empty at a pass's start, which then takes the turn.
bool TakeEncoding(Source& s, int& next, uint32_t& got, Failure& failure) {
  Window& w = s.window;
  uint8_t* raw = w.buffers[next].data() + w.room;
  const size_t chunk = ChunkSize(*s.options);
  if (got == 1 && (raw[0] == 0xFF || raw[0] == 0xFE)) {
    // A pipe (or a chunk of one byte) gave the first byte alone: the mark
    // needs the second, for which the buffer has a byte to spare.
    uint32_t more = 0;
    AskChunk(s.reader, s.input.handle, raw + 1, static_cast<uint32_t>(chunk > 1 ? chunk - 1 : 1));
    if (!CollectChunk(s.reader, more)) return Fail(failure, ExtractResult::kReadFailed, kNoPair, true);
    got += more;
    s.rawRead += more;
  }
  s.encoding = DetectTextEncoding(raw, got);
  if (s.encoding == TextEncoding::kBytes) return true;
  Utf16ReaderInit(s.utf16, s.encoding);
  const size_t capacity = w.room + Utf16ToUtf8Bound(chunk);
  const int other = 1 - next;
  if (w.buffers[other].capacity() < capacity && !w.buffers[other].Allocate(capacity))
    return Fail(failure, ExtractResult::kOutOfMemory, kNoPair, false);
  got = static_cast<uint32_t>(
      Utf16ToUtf8(s.utf16, raw + kUtf16MarkSize, got - kUtf16MarkSize, w.buffers[other].data() + w.room));
  if (w.buffers[next].capacity() < capacity && !w.buffers[next].Allocate(capacity))
    return Fail(failure, ExtractResult::kOutOfMemory, kNoPair, false);
  next = other;
  return true;
}

// A UTF-16 chunk, read at the buffer's end, as UTF-8 behind the room; at
// the input's end, what the reader still carries.
uint32_t TranscodeChunk(Source& s, int next, uint32_t got) {
  uint8_t* out = s.window.buffers[next].data() + s.window.room;
  if (got == 0) return static_cast<uint32_t>(Utf16Finish(s.utf16, out));
  return static_cast<uint32_t>(Utf16ToUtf8(s.utf16, ReadPlace(s, next), got, out));
}

}  // namespace

bool Fail(Failure& failure, ExtractResult result, size_t pair, bool withSystemError) {
  failure.result = result;
  failure.pair = pair;
  failure.systemError = withSystemError ? LastSystemError() : 0;
  return false;
}

size_t ChunkSize(const ExtractOptions& options) { return options.chunkSize == 0 ? 1 : options.chunkSize; }

bool OpenSource(Source& source, HostText name) {
  InputFile& in = source.input;
  if (IsStandardInputName(name)) {
    in.handle = StandardInputHandle();
    if (in.handle == kNoFileHandle) in.handle = kInvalidFileHandle;
  } else {
    in.handle = OpenFileWithMode(name, ModeReadShared);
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

void CloseSource(Source& source) {
  if (source.input.owned) CloseFileHandle(source.input.handle);
  source.input.owned = false;
}

bool AllocateWindow(Source& source, size_t room) {
  Window& w = source.window;
  const size_t chunk = ChunkSize(*source.options);
  w.room = room;
  // One byte to spare: see TakeEncoding.
  if (!w.buffers[0].Allocate(room + chunk + 1) || !w.buffers[1].Allocate(room + chunk + 1)) return false;
  w.data = w.buffers[0].data() + room;
  return true;
}

void BeginPass(Source& source, bool raw) {
  source.raw = raw;
  source.readerTried = false;
  source.rawRead = 0;
  // A raw pass reads in the encoding the pass before it found.
  source.firstRead = !raw;
  if (!raw) source.encoding = TextEncoding::kBytes;
}

bool ReadNext(Source& s, size_t kept, bool& atEnd, Failure& failure) {
  Window& w = s.window;
  // The searches keep less than a marker's length, so they always fit in
  // front of the chunk; were it ever otherwise, the call fails rather than
  // write outside the buffer.
  if (kept > w.room) return Fail(failure, ExtractResult::kOutOfMemory, kNoPair, false);
  if (s.reader.state == ChunkThread::State::kIdle) AskNext(s);
  uint32_t got = 0;
  if (!CollectChunk(s.reader, got)) return Fail(failure, ExtractResult::kReadFailed, kNoPair, true);
  s.rawRead += got;
  const uint32_t rawGot = got;
  int next = 1 - w.current;
  if (s.firstRead) {
    s.firstRead = false;
    if (!TakeEncoding(s, next, got, failure)) return false;
  } else if (Transcoding(s)) {
    got = TranscodeChunk(s, next, got);
  }
  uint8_t* chunk = w.buffers[next].data() + w.room;
  uint8_t* front = chunk - kept;
  for (size_t i = 0; i < kept; ++i) front[i] = w.data[w.size - kept + i];
  w.current = next;
  w.at += w.size - kept;
  w.data = front;
  w.size = kept;
  const ExtractOptions& o = *s.options;
  if (o.observe != nullptr && !s.raw) o.observe(o.observeContext, chunk, got, w.at + w.size, false);
  w.size += got;
  atEnd = rawGot == 0;
  const uint64_t total = Transcoding(s) ? s.rawRead : w.at + w.size;
  if (total > s.mostRead) s.mostRead = total;
  // The most any pass has read: a second pass over a disk file (a "*" tag's
  // cut) does not take the figure back, and a raw pass (the strip's) says
  // nothing.
  if (o.progress != nullptr && !s.raw) o.progress(o.progressContext, s.mostRead, s.input.size, s.inflated);
  if (atEnd) return true;
  // Only an input of more than one chunk has a read to overlap, and only a
  // large chunk pays for the thread. Only a disk file: a read ahead on a pipe
  // could wait for its writer after the block has ended, and the call with it.
  if (!s.readerTried && s.input.seekable && rawGot == ChunkSize(o) && rawGot >= kReaderChunk) {
    s.readerTried = true;
    StartChunkThread(s.reader);
  }
  AskNext(s);
  return true;
}

void AwaitReader(Source& source) {
  if (source.reader.threaded) AwaitChunk(source.reader);
}

void EndPass(Source& source) { StopChunkThread(source.reader); }

bool Rewind(Source& source, Failure& failure) {
  if (!SeekFileTo(source.input.handle, source.input.origin))
    return Fail(failure, ExtractResult::kReadFailed, kNoPair, true);
  source.window.at = 0;
  source.window.size = 0;
  return true;
}

}  // namespace oxtarn
