// The SHA-256 of each block with a digest to match. With the SHA extensions
// a decoded piece is hashed by the reader beside the next read, while this
// thread decodes the next piece into the other of Decoded's two pieces: an
// extraction with the digest then takes about 1.2 times as long as one
// without, where hashing after the decoding took 1.5 times. The portable
// code hashes on this thread: on the reader it took longer (timed in the
// same rounds on an 8-core VM, 192 MiB decoded: 0.95-1.12 s against
// 0.86-0.87 s).
//
// The digest takes the bytes in order: a piece waits as Source's nextWork
// until it is handed to the reader with the next chunk asked for, and one
// still waiting when a block ends is hashed here, once the reader is done.
#include "engine/run.h"

namespace oxtarn {
namespace {

void HashWork(void* sha, const uint8_t* data, size_t size) {
  Sha256Update(*static_cast<Sha256*>(sha), data, size);
}

}  // namespace

// Sets up every pair's digest, and the decoded pieces: two when the reader
// hashes beside the reads or a thread writes beside the decoding, else one.
bool StartDigests(Run& run) {
  for (size_t i = 0; i < run.count; ++i) {
    if (!run.blocks[i].words->checkDigest) continue;
    Sha256Init(run.blocks[i].sha);
    run.digest.beside = ActiveSha256Kernel() != Sha256Kernel::kPortable;
  }
  Decoded& d = run.decoded;
  const size_t size = ChunkSize(*run.options) + run.source.window.room;
  if (!d.pieces[0].Allocate(size)) return false;
  if ((run.digest.beside || !run.options->dryRun) && !d.pieces[1].Allocate(size)) return false;
  d.into = d.pieces[0].data();
  return true;
}

// Hashes what waits, once the work handed to the reader is done.
void HashWhatWaits(Run& run) {
  AwaitReader(run.source);
  ReadAheadWork& waiting = run.source.nextWork;
  if (waiting.size != 0) HashWork(waiting.context, waiting.data, waiting.size);
  waiting = ReadAheadWork();
}

// Block `b`'s decoded bytes, in the piece just decoded into.
void HashDecoded(Run& run, Block& b, const uint8_t* bytes, size_t size) {
  if (!run.digest.beside) return HashWork(&b.sha, bytes, size);
  if (run.source.nextWork.size != 0) HashWhatWaits(run);
  // Handed to the reader with the next ask; the next piece decodes into the
  // other buffer meanwhile (FlushDecoded).
  ReadAheadWork& work = run.source.nextWork;
  work.run = HashWork;
  work.context = &b.sha;
  work.data = bytes;
  work.size = size;
}

}  // namespace oxtarn
