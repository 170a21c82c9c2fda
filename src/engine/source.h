// The input as a window moving over it, chunk by chunk: the engine's part
// that opens the input, reads it through the reader thread (fileio's
// ChunkThread), keeps in front of each new chunk the few bytes its users still
// need, and reads a UTF-16 text as UTF-8. It knows nothing of markers and
// blocks: a pass says how many bytes of the old window to keep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/buffer.h"
#include "common/host_char.h"
#include "engine/engine.h"
#include "engine/extract_each.h"
#include "fileio/backend.h"
#include "text/utf16_input.h"

namespace oxtarn {

// Why a call failed: its result, the pair it concerns (kNoPair for the input
// or the call as a whole) and the failing system call's error code.
struct Failure {
  ExtractResult result = ExtractResult::kWritten;
  size_t pair = kNoPair;
  uint32_t systemError = 0;
};

// Records a failure; returns false, for `return done || Fail(...)`.
bool Fail(Failure& failure, ExtractResult result, size_t pair, bool withSystemError);

struct InputFile {
  FileHandle handle = kInvalidFileHandle;
  FileIdentity identity;
  bool owned = false;     // opened here, closed here
  bool seekable = false;  // a disk file: it can be read a second time
  uint64_t origin = 0;    // its position when reading began
  // Bytes from the origin to its end, when known.
  uint64_t size = kNoPosition;
};

// The input's bytes [at, at + size), at `data`. Two buffers take turns: while
// the window lies in one, the next chunk is read into the other, behind room
// for the bytes a search may still need, which are copied there before the
// window moves over. Offsets within the window are plain sizes; only `at`
// needs 64 bits.
struct Window {
  ByteBuffer buffers[2];
  size_t room = 0;  // before each buffer's chunk: at least the longest marker
  int current = 0;
  uint8_t* data = nullptr;
  uint64_t at = 0;
  size_t size = 0;
};

struct Source {
  const ExtractOptions* options = nullptr;
  InputFile input;
  Window window;
  ChunkThread reader;
  // The input's text, as the first chunk of a pass that decodes it found it.
  TextEncoding encoding = TextEncoding::kBytes;
  bool raw = false;          // this pass keeps the input's own bytes (UTF-16 too)
  bool firstRead = true;     // the pass has not read yet: its encoding is not known
  bool readerTried = false;  // this pass has tried to start the reader thread
  Utf16Reader utf16 = {};    // a UTF-16 input's carry between chunks
  uint64_t rawRead = 0;      // bytes read in this pass, before any transcoding
  uint64_t mostRead = 0;     // the most bytes any pass has read
  uint64_t inflated = 0;     // the bytes inflated so far, for the progress hook
  // Handed to the reader with the next chunk asked for, which runs it after
  // that read: the digest of a decoded piece (see digest.cpp).
  ReadAheadWork nextWork;
};

// The bytes asked of each read (a test's option may take it down to 1).
size_t ChunkSize(const ExtractOptions& options);

// Opens `name` ("CON": standard input) and notes what it is; false when it
// cannot be read.
bool OpenSource(Source& source, HostText name);
void CloseSource(Source& source);

// The window's two buffers, with `room` bytes before each chunk.
bool AllocateWindow(Source& source, size_t room);

// A pass from the window's position (the origin, at first): `raw` keeps the
// input's own bytes, otherwise a UTF-16 text is found and read as UTF-8.
void BeginPass(Source& source, bool raw);

// Keeps the last `kept` bytes of the window, which must fit its room, and
// moves the window over the chunk read meanwhile, asking for the next.
// `atEnd` once the input has no more. False when a read failed.
bool ReadNext(Source& source, size_t kept, bool& atEnd, Failure& failure);

// Waits until the reader has done what it was handed with the last ask.
void AwaitReader(Source& source);

// Stops the pass's reader thread: on every way out of a pass.
void EndPass(Source& source);

// Back to the origin, the window empty, for another pass over a disk file.
bool Rewind(Source& source, Failure& failure);

}  // namespace oxtarn
