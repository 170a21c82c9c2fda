// Writing behind: a block's decoded bytes, gathered over a window, are
// written by a thread of their own (fileio's ChunkThread) while this thread
// reads on and decodes the next window into the other of Decoded's two
// pieces. A run is then bounded by the slowest of reading, decoding and
// writing instead of their sum: the writes alone take about as long as the
// reads and the decoding together.
//
// One write is under way at most, so a block's bytes reach its file in
// order, and a piece is free again once the write after it has been asked
// for. A write's failure is known only when it is collected, before the next
// write, at a pass's end, or before any other write to a file; the temporary
// file is dropped then as for any failed write. Every pass collects its last
// write and stops the thread on every way out, before any file is put in
// place or dropped.
#include "engine/run.h"

namespace oxtarn {
namespace {

// The smallest piece written on the thread: the tests' small chunks are
// written on this one, through the same calls.
constexpr size_t kWriterPiece = size_t(64) << 10;

// Takes the answer of the write under way; false (noted as block `b`'s
// failure when `report`) when it did not write everything.
bool Collect(Run& run, bool report) {
  Writes& w = run.writes;
  if (w.block == nullptr) return true;
  Block& b = *w.block;
  w.block = nullptr;
  uint32_t put = 0;
  const bool whole = CollectChunk(w.thread, put);
  b.report->written += put;
  return whole || !report || Fail(run, &b, ExtractResult::kWriteFailed, true);
}

}  // namespace

bool WriteNow(Run& run, Block& b, const uint8_t* bytes, size_t size) {
  if (!Collect(run, true)) return false;
  const uint32_t put = size == 0 ? 0 : WriteBuffer(b.file.handle, bytes, static_cast<uint32_t>(size));
  b.report->written += put;
  return put == size || Fail(run, &b, ExtractResult::kWriteFailed, true);
}

bool WriteBehind(Run& run, Block& b, const uint8_t* bytes, size_t size) {
  Writes& w = run.writes;
  if (!Collect(run, true)) return false;
  if (!w.tried && size >= kWriterPiece) {
    w.tried = true;
    StartChunkThread(w.thread);
  }
  AskWrite(w.thread, b.file.handle, bytes, static_cast<uint32_t>(size));
  w.block = &b;
  return true;
}

bool FinishWrites(Run& run, bool report) {
  const bool written = Collect(run, report);
  StopChunkThread(run.writes.thread);
  run.writes.tried = false;
  return written;
}

}  // namespace oxtarn
