// The end of a call: every block checked (found, whole where strict or
// stripping asks it, inflated whole where it is compressed, its digest
// matched), then every output put in place in
// the order given and the stripped input last; on a failure every temporary
// file dropped, so that each name keeps what it had.
#include "engine/run.h"

namespace oxtarn {
namespace {

// The line and column of a refused block's foreign byte, for the message:
// counted only now, by a pass over a disk file up to it, so that the cut's
// pass costs nothing for it. A stream stays without them.
void LocateForeignByte(Run& run, ExtractReport& r) {
  const uint64_t at = ForeignByteAt(r);
  Source& s = run.source;
  // Offsets in UTF-16 text count its UTF-8 bytes: no place in the file.
  if (at == kNoPosition || !s.input.seekable || s.encoding != TextEncoding::kBytes) return;
  Failure ignored;  // without a place the message still stands
  if (!Rewind(s, ignored)) return;
  BeginPass(s, true);
  uint64_t line = 1, lineStart = 0, done = 0;
  for (bool atEnd = false; done < at;) {
    if (!ReadNext(s, 0, atEnd, ignored) || atEnd) break;
    const Window& w = s.window;
    for (size_t i = 0; i < w.size && w.at + i < at; ++i) {
      if (w.data[i] == '\n') {
        ++line;
        lineStart = w.at + i + 1;
      }
    }
    done = w.at + w.size;
  }
  EndPass(s);
  if (done < at) return;
  r.foreignLine = line;
  r.foreignColumn = at - lineStart + 1;
}

}  // namespace

ExtractResult OutputFailure(const PendingOutput& file) {
  return file.inUse      ? ExtractResult::kOutputInUse
         : file.readOnly ? ExtractResult::kOutputReadOnly
                         : ExtractResult::kCannotCreate;
}

uint64_t ForeignByteAt(const ExtractReport& r) {
  const uint64_t foreign =
      r.decoder.foreignAt == kNoForeignByte ? kNoPosition : r.blockAt + r.decoder.foreignAt;
  const bool refused = r.xml.refusal != XmlRefusal::kNone;
  return refused && r.xml.refusalAt < foreign ? r.xml.refusalAt : foreign;
}

// Every block, in the order given, must have been found, whole and (where
// one is given) match its digest.
bool CheckBlocks(Run& run) {
  const ExtractOptions& o = *run.options;
  if (!run.cut.gateKnown) return Fail(run, &run.blocks[0], ExtractResult::kNoStartMarker, false);
  for (size_t i = 0; i < run.count; ++i) {
    Block& b = run.blocks[i];
    ExtractReport& r = *b.report;
    if (!b.found) return Fail(run, &b, ExtractResult::kNoStartMarker, false);
    // The strip removes only what lies between a start and an end marker: a
    // block the input's end cut short would take the rest of the input with it.
    if (run.strip.wanted && !r.endFound) return Fail(run, &b, ExtractResult::kNotWhole, false);
    const bool xmlRefused = o.xml && r.xml.refusal != XmlRefusal::kNone;
    if (o.strict && (!r.endFound || !IsBase64StreamClean(r.decoder) || xmlRefused)) {
      LocateForeignByte(run, r);
      return Fail(run, &b, ExtractResult::kNotWhole, false);
    }
    if (r.inflateError != InflateError::kNone) return Fail(run, &b, ExtractResult::kNotInflated, false);
    if (!b.words->checkDigest) continue;
    for (size_t k = 0; k < 32; ++k) {
      if (r.digest[k] != b.words->digest[k]) return Fail(run, &b, ExtractResult::kDigestMismatch, false);
    }
  }
  return true;
}

// Every output in the order given, then the stripped input. A failure
// part-way leaves the ones before it in place: `committed` counts them. An
// output that held its bytes already (ifDiff) is left as it is.
bool CommitAll(Run& run, bool& atReboot) {
  for (size_t i = 0; i < run.count; ++i) {
    Block& b = run.blocks[i];
    if (EndComparing(run, b)) {
      b.report->unchanged = true;
      if (b.open) DiscardOutputFile(b.file);
      b.open = false;
      continue;
    }
    if (!b.open) continue;
    b.open = false;
    if (!CommitOutputFile(b.file)) return Fail(run, &b, OutputFailure(b.file), true);
    atReboot |= b.file.atReboot;
    ++run.committed;
  }
  Strip& s = run.strip;
  if (!s.open) return true;
  s.open = false;
  s.failed = !CommitOutputFile(s.file);
  if (s.failed) return Fail(run, nullptr, OutputFailure(s.file), true);
  atReboot |= s.file.atReboot;
  return true;
}

// A failed call drops every temporary file: each name keeps what it had.
void DiscardAll(Run& run) {
  for (size_t i = 0; i < run.count; ++i) {
    EndComparing(run, run.blocks[i]);
    if (run.blocks[i].open) DiscardOutputFile(run.blocks[i].file);
  }
  if (run.strip.open) DiscardOutputFile(run.strip.file);
}

}  // namespace oxtarn
