// The input rewritten without the blocks' content: once every block is found
// and whole, a second pass from the input's origin copies each window's bytes
// into a temporary file beside the input, less what lies between a block's
// start and its end. The blocks' offsets count the text as the cut read it
// (UTF-8, for a UTF-16 input); this pass reads the input's own bytes and
// walks a UTF-16 text a character at a time to find those offsets in it, so
// every byte outside the blocks stays as it was: the byte order mark, a lone
// surrogate, an odd last byte.
#include "engine/run.h"

namespace oxtarn {
namespace {

bool WriteStripped(Run& run, const uint8_t* bytes, size_t size) {
  return size == 0 || WriteBuffer(run.strip.file.handle, bytes, static_cast<uint32_t>(size)) == size ||
         Fail(run, nullptr, ExtractResult::kWriteFailed, true);
}

// The block whose content holds the text's offset `at`, or the first one
// after it; nullptr when none is left. An empty block holds nothing.
const ExtractReport* NextBlock(const Run& run, uint64_t at) {
  const ExtractReport* next = nullptr;
  for (size_t i = 0; i < run.count; ++i) {
    const ExtractReport* r = run.blocks[i].report;
    if (r->blockAt + r->blockSize > at && (next == nullptr || r->blockAt < next->blockAt)) next = r;
  }
  return next;
}

// The bytes of `bytes` up to the offset `limit` in the text, to which
// strip.at moves. A UTF-16 text is walked a whole character at a time, so a
// character the window cuts in two waits for the next window.
size_t Span(Run& run, const uint8_t* bytes, size_t size, bool atEnd, uint64_t limit) {
  Strip& s = run.strip;
  const TextEncoding encoding = run.source.encoding;
  if (encoding != TextEncoding::kBytes) return Utf16WalkTo(encoding, bytes, size, atEnd, limit, s.at);
  const size_t n = limit - s.at < size ? static_cast<size_t>(limit - s.at) : size;
  s.at += n;
  return n;
}

}  // namespace

// The cut is over and every block ended at its end marker (CheckBlocks): the
// temporary file beside the input, and the input from its origin again.
bool BeginStrip(Run& run) {
  Strip& s = run.strip;
  if (!Rewind(run.source, run.failure)) return false;
  s.file.rebootOk = run.options->rebootOk;
  if (!BeginOutputFile(run.inputName, s.file)) return Fail(run, nullptr, OutputFailure(s.file), true);
  s.open = true;
  s.markLeft = run.source.encoding == TextEncoding::kBytes ? 0 : kUtf16MarkSize;
  s.active = true;
  run.cut.cutting = false;
  return true;
}

// The window's bytes from strip.from on, less what lies in a block's content.
bool StripWindow(Run& run, bool atEnd) {
  Strip& s = run.strip;
  const Window& w = run.source.window;
  size_t i = s.from;
  const size_t mark = s.markLeft < w.size - i ? s.markLeft : w.size - i;
  if (!WriteStripped(run, w.data + i, mark)) return false;
  s.markLeft -= mark;
  i += mark;
  while (i < w.size) {
    const ExtractReport* block = NextBlock(run, s.at);
    const bool inside = block != nullptr && block->blockAt <= s.at;
    const uint64_t to = block == nullptr ? kNoPosition
                        : inside         ? block->blockAt + block->blockSize
                                         : block->blockAt;
    const size_t n = Span(run, w.data + i, w.size - i, atEnd, to);
    if (!inside && !WriteStripped(run, w.data + i, n)) return false;
    i += n;
    if (s.at < to) break;  // the window ends first
  }
  s.from = i;
  return true;
}

}  // namespace oxtarn
