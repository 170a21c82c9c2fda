// With ifDiff, the file an output replaces is compared with the block's
// decoded bytes: read beside the writes, a chunk at a time, into a buffer
// of its own. The temporary file is still written (a difference found late
// needs every byte before it, and the existing file may change meanwhile),
// and dropped at the end when nothing differed: the output is then never
// renamed, and keeps its bytes, times and attributes. With a digest given,
// the existing file's digest decides before decoding, and nothing is written.
#include "engine/run.h"

namespace oxtarn {
namespace {

void StopReading(Block& b) {
  if (b.existing != kInvalidFileHandle) CloseFileHandle(b.existing);
  b.existing = kInvalidFileHandle;
}

// Fills up to `size` bytes of the compare buffer from the existing file;
// fewer only at its end. False when a read fails.
bool ReadExisting(Run& run, Block& b, size_t size, size_t& got) {
  uint8_t* into = run.compare.existingBytes.data();
  for (got = 0; got < size;) {
    uint32_t n = 0;
    if (!ReadChunk(b.existing, into + got, static_cast<uint32_t>(size - got), n)) return false;
    if (n == 0) break;
    got += n;
  }
  return true;
}

// The existing file's SHA-256 against the digest the block must match.
bool DigestMatches(Run& run, Block& b) {
  const size_t room = run.compare.existingBytes.size();
  Sha256 sha;
  Sha256Init(sha);
  for (size_t got = room; got == room;) {
    if (!ReadExisting(run, b, room, got)) return false;
    Sha256Update(sha, run.compare.existingBytes.data(), got);
  }
  uint8_t digest[kSha256Size];
  Sha256Final(sha, digest);
  for (size_t i = 0; i < kSha256Size; ++i) {
    if (digest[i] != b.words->digest[i]) return false;
  }
  return true;
}

}  // namespace

// Block `b`'s output has just been begun. A file that cannot be read is
// replaced as without ifDiff.
bool BeginComparing(Run& run, Block& b) {
  b.existing = OpenReplacedFile(b.file);
  if (b.existing == kInvalidFileHandle) return true;
  Compare& c = run.compare;
  if (c.existingBytes.empty() && !c.existingBytes.Allocate(ChunkSize(*run.options))) {
    StopReading(b);
    return Fail(run, &b, ExtractResult::kOutOfMemory, false);
  }
  b.same = true;
  if (!b.words->checkDigest) return true;
  // The block must still decode to the digest (CheckBlocks), but its bytes
  // need go nowhere: the temporary file goes at once.
  b.same = DigestMatches(run, b);
  StopReading(b);
  if (b.same) {
    DiscardOutputFile(b.file);
    b.open = false;
  }
  return true;
}

// Bytes written to `b`'s temporary file, against the existing file's next.
void CompareWritten(Run& run, Block& b, const uint8_t* bytes, size_t size) {
  if (b.existing == kInvalidFileHandle) return;
  const size_t room = run.compare.existingBytes.size();
  for (size_t done = 0; b.same && done < size;) {
    const size_t want = size - done < room ? size - done : room;
    size_t got = 0;
    b.same = ReadExisting(run, b, want, got) && got == want;
    for (size_t i = 0; b.same && i < got; ++i)
      b.same = run.compare.existingBytes.data()[i] == bytes[done + i];
    done += got;
  }
  if (!b.same) StopReading(b);
}

// Whether `b`'s output held exactly its decoded bytes: nothing after them.
// The existing file is closed either way, before any output is renamed.
bool EndComparing(Run& run, Block& b) {
  if (b.same && b.existing != kInvalidFileHandle) {
    size_t got = 1;
    b.same = run.compare.existingBytes.size() > 0 && ReadExisting(run, b, 1, got) && got == 0;
  }
  StopReading(b);
  return b.same;
}

}  // namespace oxtarn
