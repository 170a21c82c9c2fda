// A block's bytes, from the window to its output: begun when the cut finds
// its start, decoded piece by piece into `Decoded`, inflated if compressed
// (inflating.cpp), hashed (digest.cpp),
// held while a "*" tag's gate is unknown, written to a temporary file beside
// the output, and finished at its end.
#include "engine/run.h"

namespace oxtarn {
namespace {

// The output being the input is no special case: the input is read through
// its own handle and replaced only once the read is done.
bool OpenOutput(Run& run, Block& b) {
  const ExtractOptions& o = *run.options;
  if (o.dryRun) return true;
  if (o.toStandardOutput) {
    b.file.handle = StandardOutputHandle();
    return b.file.handle != kNoFileHandle || Fail(run, &b, ExtractResult::kCannotCreate, false);
  }
  b.file.rebootOk = o.rebootOk;
  if (!BeginOutputFile(b.words->output, b.file)) return Fail(run, &b, OutputFailure(b.file), true);
  b.open = true;
  return !o.ifDiff || BeginComparing(run, b);
}

// At most a window's or the hold's bytes at a time: one write each, behind
// for a decoded piece, which stays as it is until the next write.
bool WriteOut(Run& run, Block& b, const uint8_t* bytes, size_t size, bool behind) {
  if (b.same && !b.open) return true;  // ifDiff: the existing file's digest matched
  if (!(behind ? WriteBehind(run, b, bytes, size) : WriteNow(run, b, bytes, size))) return false;
  CompareWritten(run, b, bytes, size);
  return true;
}

// Decoded bytes wait in memory until the start marker is known to occur.
bool Hold(Run& run, const uint8_t* bytes, size_t size) {
  Decoded& d = run.decoded;
  if (d.hold.empty() && !d.hold.Allocate(kHoldLimit))
    return Fail(run, run.cut.active, ExtractResult::kOutOfMemory, false);
  if (size > kHoldLimit - d.held) return Fail(run, run.cut.active, ExtractResult::kNeedsSeekable, false);
  for (size_t i = 0; i < size; ++i) d.hold.data()[d.held + i] = bytes[i];
  d.held += size;
  return true;
}

}  // namespace

bool Fail(Run& run, const Block* b, ExtractResult result, bool withSystemError) {
  const size_t pair = b == nullptr ? kNoPair : static_cast<size_t>(b - run.blocks);
  return Fail(run.failure, result, pair, withSystemError);
}

// Bytes of block `b`'s output: held, written behind (they stay as they are
// until the next write), or (a dry run) only counted.
bool Put(Run& run, Block& b, const uint8_t* bytes, size_t size) {
  if (!run.cut.gateKnown) return Hold(run, bytes, size);
  return run.options->dryRun || WriteOut(run, b, bytes, size, true);
}

// The active block's bytes decoded so far in this window: its output, or a
// compressed stream the output is inflated from (which hashes and writes
// what it makes itself). The next bytes decode into the other piece.
bool FlushDecoded(Run& run) {
  Decoded& d = run.decoded;
  if (d.filled == 0) return true;
  Block& b = *run.cut.active;
  const size_t size = d.filled;
  d.filled = 0;
  if (b.words->inflate != InflateMode::kNone) return InflateDecoded(run, b, d.into, size);
  if (b.words->checkDigest) HashDecoded(run, b, d.into, size);
  const bool put = Put(run, b, d.into, size);
  if (!d.pieces[1].empty()) d.into = d.into == d.pieces[0].data() ? d.pieces[1].data() : d.pieces[0].data();
  return put;
}

// A "*" tag's start marker as written occurs (at `at` in the window): from
// here on the output exists, and what was held goes into it.
bool GateFound(Run& run, size_t at) {
  Block& b = run.blocks[0];
  Decoded& d = run.decoded;
  run.cut.gateKnown = true;
  b.report->startAt = run.source.window.at + at;
  if (!b.found || run.options->dryRun) return true;
  if (!OpenOutput(run, b)) return false;
  const bool flushed = WriteOut(run, b, d.hold.data(), d.held, false);
  d.hold.Clear();
  d.held = 0;
  return flushed;
}

// Block `b` begins at `blockAt` in the input; its start marker is at
// `startAt` (for a "*" tag, the rest of it). Its output is begun now, unless
// a "*" tag's marker as written has not been seen yet.
bool BeginBlock(Run& run, Block& b, uint64_t startAt, uint64_t blockAt) {
  Cut& c = run.cut;
  ExtractReport& r = *b.report;
  b.found = true;
  --c.left;
  c.active = &b;
  r.restAt = startAt;
  if (c.gate.needle.empty()) r.startAt = startAt;
  r.blockAt = blockAt;
  c.phase = Phase::kBlock;
  if (b.words->inflate != InflateMode::kNone) BeginInflating(run, b);
  return !c.gateKnown || OpenOutput(run, b);
}

// The active block has ended, at its end marker or the input's end: the
// decoder gives what it still holds, and the digest is complete. A block
// after it in the same window decodes into the other piece, which the reader
// may still hash: the digest's wait frees it too.
bool EndBlock(Run& run) {
  Block& b = *run.cut.active;
  ExtractReport& r = *b.report;
  Decoded& d = run.decoded;
  d.filled += Base64StreamFinish(r.decoder, d.into + d.filled);
  if (!FlushDecoded(run)) return false;
  if (b.words->inflate != InflateMode::kNone) EndInflating(run, b);
  if (b.words->checkDigest) {
    HashWhatWaits(run);
    Sha256Final(b.sha, r.digest);
  }
  run.cut.active = nullptr;
  run.cut.phase = run.cut.left == 0 ? Phase::kDone : Phase::kStart;
  return true;
}

// The active block's bytes at `at` in the input, to its decoder (and to the
// observer); returns the bytes decoded at `out`.
size_t FeedBlock(Run& run, const uint8_t* in, size_t size, uint64_t at, uint8_t* out) {
  const ExtractOptions& o = *run.options;
  if (o.observe != nullptr) o.observe(o.observeContext, in, size, at, true);
  return Base64StreamFeed(run.cut.active->report->decoder, in, size, out);
}

// Decodes the active block's bytes from blockFrom up to `to` in the window,
// behind what the window's earlier spans decoded.
void DecodeUpTo(Run& run, size_t to) {
  Cut& c = run.cut;
  if (to <= c.blockFrom) return;
  const Window& w = run.source.window;
  ExtractReport& r = *c.active->report;
  Decoded& d = run.decoded;
  d.filled += FeedBlock(run, w.data + c.blockFrom, to - c.blockFrom, w.at + c.blockFrom, d.into + d.filled);
  c.blockFrom = to;
  r.blockSize = w.at + to - r.blockAt;
}

}  // namespace oxtarn
