// One extraction call's state, part by part, and what each part offers the
// others. engine.cpp runs a call through them (docs/DESIGN.md shows the
// way the bytes take):
//   source.cpp   the input and the window moving over it, with its reader
//   cut.cpp      where the blocks are: byte markers, a "*" tag's prefix
//   xml_cut.cpp  where the blocks are: XML elements
//   blocks.cpp   a block's bytes: decoded, held, written to its output
//   writes.cpp   the writes, on a thread of their own beside the decoding
//   digest.cpp   the SHA-256 of a block, hashed beside the reads
//   inflating.cpp a compressed block's bytes inflated on their way out
//   strip.cpp    the input again, without the blocks' content
//   compare.cpp  with ifDiff, the existing output against the decoded bytes
//   outcome.cpp  the checks at the end, then the outputs put in place
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/buffer.h"
#include "engine/extract_each.h"
#include "engine/source.h"
#include "text/sha256.h"

namespace oxtarn {

// A marker looked for in the stream: `from` is where in the window a match
// may still begin.
struct Search {
  ByteView needle;
  size_t from = 0;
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
  // ifDiff: the file the output replaces, read beside the writes, and
  // whether it has matched so far (with a digest: its digest matched the
  // one given, and nothing is written).
  FileHandle existing = kInvalidFileHandle;
  bool same = false;
};

// kPrefix: a "*" tag's prefix; kStart: the next start marker of a block not
// yet found; kBlock: inside the active block; kDone: every block has ended.
enum class Phase { kPrefix, kStart, kBlock, kDone };

// Where the cut is. Its offsets count in the window: the pass moves them
// back by what it drops of the window (see KeepForNextWindow).
struct Cut {
  bool cutting = true;  // this pass cuts (a "*" tag's first looks for its gate only)
  Phase phase = Phase::kStart;
  size_t left = 0;          // blocks whose start marker has not been found
  Block* active = nullptr;  // the block being cut, in kBlock
  size_t from = 0;          // where the search for a start marker goes on
  size_t blockFrom = 0;     // the next byte of the active block to decode
  size_t endFrom = 0;       // where its end marker may still begin
  size_t longestStart = 0;  // the longest start marker looked for
  // A "*" tag: its prefix, passed first, and its marker as written (the
  // gate), which must occur somewhere for anything to be written.
  Search prefix, gate;
  bool gateKnown = true;  // the gate has been seen (no "*": nothing to see)
};

// The active block's decoded bytes, on their way to its output.
struct Decoded {
  // A window's bytes of the active block decode into `into`, one span after
  // another up to `filled`, and leave together at the window's end or the
  // block's (FlushDecoded). Each piece in turn, when there are two: the
  // other holds the piece before until it is written behind and the reader
  // has hashed it. A window decodes to less than a piece holds.
  ByteBuffer pieces[2];
  uint8_t* into = nullptr;
  size_t filled = 0;
  // Decoded bytes that wait for a "*" tag's gate, on an input read once.
  ByteBuffer hold;
  size_t held = 0;
};

// The inflater, for the blocks whose bytes are a compressed stream: one
// state and one room for the call, since blocks are cut one after another.
struct Inflating {
  Buffer<Inflate> state;  // started again at each such block
  // The inflated bytes, on their way to Put: each room in turn, the other
  // being written behind meanwhile; `next` is the one not handed over last.
  ByteBuffer rooms[2];
  uint8_t* next = nullptr;
};

// The write under way on the writer thread, if any, and for which block.
struct Writes {
  ChunkThread thread;
  Block* block = nullptr;  // the block whose piece is being written
  bool tried = false;      // this pass has tried to start the thread
};

// The SHA-256 of the blocks with a digest to match (each in its Block).
struct Digest {
  bool beside = false;  // the reader hashes the decoded pieces (SHA extensions)
};

// The input rewritten without the blocks' content, beside it.
struct Strip {
  bool wanted = false;
  bool active = false;  // the pass that writes it
  PendingOutput file;
  bool open = false;    // its temporary file exists
  uint64_t at = 0;      // where it is, in the offsets the blocks count
  size_t from = 0;      // the next window byte it writes or skips
  size_t markLeft = 0;  // bytes of a UTF-16 byte order mark still to copy
  bool failed = false;  // it could not be put in place
};

// ifDiff: the existing outputs' bytes, a chunk at a time, to compare.
struct Compare {
  ByteBuffer existingBytes;
};

struct Run {
  HostText inputName;
  const ExtractOptions* options = nullptr;
  Block blocks[kMaxEachPairs];
  size_t count = 0;
  Failure failure;
  Source source;
  Cut cut;
  Decoded decoded;
  Writes writes;
  Inflating inflating;
  Digest digest;
  Strip strip;
  Compare compare;
  size_t committed = 0;  // outputs put in place
};

// Records a failure of block `b` (nullptr: of the input or the call).
bool Fail(Run& run, const Block* b, ExtractResult result, bool withSystemError);

// blocks.cpp
bool BeginBlock(Run& run, Block& b, uint64_t startAt, uint64_t blockAt);
size_t FeedBlock(Run& run, const uint8_t* in, size_t size, uint64_t at, uint8_t* out);
void DecodeUpTo(Run& run, size_t to);
bool FlushDecoded(Run& run);
bool EndBlock(Run& run);
bool Put(Run& run, Block& b, const uint8_t* bytes, size_t size);
bool GateFound(Run& run, size_t at);

// writes.cpp
bool WriteNow(Run& run, Block& b, const uint8_t* bytes, size_t size);
bool WriteBehind(Run& run, Block& b, const uint8_t* bytes, size_t size);
bool FinishWrites(Run& run, bool report);

// digest.cpp
bool StartDigests(Run& run);
void HashDecoded(Run& run, Block& b, const uint8_t* bytes, size_t size);
void HashWhatWaits(Run& run);

// inflating.cpp
bool StartInflating(Run& run);
void BeginInflating(Run& run, Block& b);
bool InflateDecoded(Run& run, Block& b, const uint8_t* bytes, size_t size);
void EndInflating(Run& run, Block& b);

// cut.cpp
void PlanCut(Run& run);
bool ScanGate(Run& run);
bool AdvanceCut(Run& run, bool atEnd);

// xml_cut.cpp
void RestartXmlScans(Run& run, uint64_t position);
bool AdvanceXml(Run& run);

// strip.cpp
bool BeginStrip(Run& run);
bool StripWindow(Run& run, bool atEnd);

// compare.cpp
bool BeginComparing(Run& run, Block& b);
void CompareWritten(Run& run, Block& b, const uint8_t* bytes, size_t size);
bool EndComparing(Run& run, Block& b);

// outcome.cpp
bool CheckBlocks(Run& run);
bool CommitAll(Run& run, bool& atReboot);
void DiscardAll(Run& run);

}  // namespace oxtarn
