// Where the blocks are, as XML elements: every pair's XmlScan (text/
// xml_scan.h) over the window; the earliest start tag's element becomes the
// active block, whose text events are decoded. The scans carry their state
// across windows themselves, so the window keeps nothing for them.
#include "engine/run.h"

namespace oxtarn {
namespace {

// Decodes a text event behind what the window's earlier ones decoded: their
// bytes leave together, once a window. The texts of a window are no longer
// than the window, nor then their bytes than a decoded piece.
void FeedXmlText(Run& run) {
  ExtractReport& r = *run.cut.active->report;
  Decoded& d = run.decoded;
  // The decoder notes offsets from its position: the text's, in the block.
  r.decoder.position = r.xml.textAt - r.blockAt;
  d.filled += FeedBlock(run, r.xml.text.data, r.xml.text.size, r.xml.textAt, d.into + d.filled);
}

// Every block not yet found scans from `i` for its element; the earliest
// start tag's element becomes the active block. The others scanned past it,
// and begin again after its end.
bool StartXmlBlock(Run& run, size_t& i) {
  const Window& w = run.source.window;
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

}  // namespace

void RestartXmlScans(Run& run, uint64_t position) {
  for (size_t k = 0; k < run.count; ++k) {
    Block& b = run.blocks[k];
    if (b.found) continue;
    if (position == 0) {
      XmlScanInit(b.report->xml, b.start.Head(b.start.size - 1).Tail(1));
    } else {
      XmlScanRestart(b.report->xml, position);  // what the prolog declared still counts
    }
  }
}

bool AdvanceXml(Run& run) {
  Cut& c = run.cut;
  const Window& w = run.source.window;
  size_t i = c.blockFrom;
  while (c.phase != Phase::kDone) {
    if (c.phase == Phase::kStart) {
      if (i == w.size) break;
      if (!StartXmlBlock(run, i)) return false;
      continue;
    }
    // The scan goes on even with the window used up: the end of "<name/>"
    // as the input's last bytes is reported only by the next call.
    ExtractReport& r = *c.active->report;
    size_t used = 0;
    const XmlEvent event = XmlScanNext(r.xml, w.data + i, w.size - i, used);
    i += used;
    if (event == XmlEvent::kText) FeedXmlText(run);
    r.blockSize = r.xml.position - r.blockAt;
    if (event == XmlEvent::kEnd) {
      r.endFound = true;
      // The end tag's "<"; an empty element's block is empty.
      r.blockSize = r.xml.markAt > r.blockAt ? r.xml.markAt - r.blockAt : 0;
      if (!EndBlock(run)) return false;
      RestartXmlScans(run, r.xml.position);
    }
    if (event == XmlEvent::kNeedMore) break;  // the window is used up
  }
  // The scans carry what they need: nothing of the window is kept.
  c.blockFrom = c.from = w.size;
  return true;
}

}  // namespace oxtarn
