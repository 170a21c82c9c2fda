// Where the blocks are, by byte markers: the earliest start marker of the
// blocks not yet found, then the active block up to its end marker, window
// after window. A "*" tag splits its start marker: the prefix is passed
// first, then the rest begins the block, and the marker as written (the
// gate) must occur somewhere for anything to be written.
#include "engine/run.h"
#include "text/find.h"

namespace oxtarn {
namespace {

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

// The earliest start marker of a block not yet found that begins before
// `limit`: within that range every marker lies whole in the window, so no
// earlier one can still be cut off at its end.
Block* EarliestStart(Run& run, size_t limit, size_t& at) {
  const Window& w = run.source.window;
  const size_t from = run.cut.from;
  Block* best = nullptr;
  at = kNotFound;
  for (size_t i = 0; i < run.count; ++i) {
    Block& b = run.blocks[i];
    if (b.found) continue;
    size_t to = limit + b.start.size - 1;
    if (to > w.size) to = w.size;
    if (to <= from) continue;
    const size_t found = FindBytes(ByteView(w.data + from, to - from), b.start);
    if (found != kNotFound && from + found < at) {
      at = from + found;
      best = &b;
    }
  }
  return best;
}

// Past a "*" tag's prefix, if the window holds it.
void PassPrefix(Run& run) {
  Cut& c = run.cut;
  const Window& w = run.source.window;
  const size_t at = FindInWindow(w, c.prefix);
  if (at == kNotFound) return;
  run.blocks[0].report->prefixAt = w.at + at;
  c.from = at + c.prefix.needle.size;
  c.phase = Phase::kStart;
}

}  // namespace

// Sets the searches up. A "*" splits the one tag's start marker into a
// prefix, passed first, and the rest; the marker as written must still occur
// somewhere for anything to be written, so then it is looked for on its own
// as well. An element's name has no pattern: with `xml`, "*" is a letter.
void PlanCut(Run& run) {
  Cut& c = run.cut;
  Block& b = run.blocks[0];
  const ByteView start = b.startMarker.view();
  if (run.options->xml) return RestartXmlScans(run, 0);
  const size_t star = run.count == 1 ? FindElement(start, uint8_t('*')) : kNotFound;
  if (star == kNotFound) return;
  c.gate.needle = start;
  c.gateKnown = false;
  c.prefix.needle = start.Head(star);
  b.start = start.Tail(star + 1);
  c.longestStart = b.start.size;
  c.phase = Phase::kPrefix;
}

bool ScanGate(Run& run) {
  const size_t at = FindInWindow(run.source.window, run.cut.gate);
  return at == kNotFound || GateFound(run, at);
}

// Blocks are taken one after another: the search for the remaining tags
// goes on after a block's end marker, so a block inside another's is that
// one's content, not a block of its own.
bool AdvanceCut(Run& run, bool atEnd) {
  Cut& c = run.cut;
  const Window& w = run.source.window;
  if (c.phase == Phase::kPrefix) PassPrefix(run);
  if (c.phase == Phase::kPrefix) return true;
  for (;;) {
    if (c.phase == Phase::kStart) {
      const size_t reach = c.longestStart - 1;
      const size_t limit = atEnd ? w.size : (w.size > reach ? w.size - reach : 0);
      size_t at = 0;
      Block* b = EarliestStart(run, limit, at);
      if (b == nullptr) {
        if (limit > c.from) c.from = limit;
        return true;
      }
      c.blockFrom = c.endFrom = at + b->start.size;
      if (!BeginBlock(run, *b, w.at + at, w.at + c.blockFrom)) return false;
    }
    if (c.phase != Phase::kBlock) return true;
    Search end{c.active->endMarker.view(), c.endFrom};
    const size_t at = FindInWindow(w, end);
    c.endFrom = end.from;
    if (at == kNotFound) {
      // Past the end of the input nothing can begin the end marker any more.
      DecodeUpTo(run, atEnd ? w.size : c.endFrom);
      return !atEnd || EndBlock(run);
    }
    c.active->report->endFound = true;
    DecodeUpTo(run, at);
    if (!EndBlock(run)) return false;
    c.from = at + end.needle.size;
  }
}

}  // namespace oxtarn
