// The engine's run of one call: its parts set up (run.h lists them), the
// passes over the input, the checks, the commit. Each pass reads window after
// window (source.cpp) and hands each to the part whose turn it is: a "*"
// tag's gate, the cut (cut.cpp, or xml_cut.cpp with `xml`), or the strip.
#include "engine/engine.h"

#include "engine/markers.h"
#include "engine/run.h"

namespace oxtarn {
namespace {

void KeepFrom(size_t& keep, size_t from) {
  if (from < keep) keep = from;
}

// How many bytes at the window's end a part still needs (the cut's searches
// less a marker's length, the strip a split character); their offsets then
// count from the first of them in the next window.
size_t KeepForNextWindow(Run& run) {
  Cut& c = run.cut;
  const size_t size = run.source.window.size;
  size_t keep = size;
  if (!c.gateKnown) KeepFrom(keep, c.gate.from);
  if (c.cutting && c.phase == Phase::kPrefix) KeepFrom(keep, c.prefix.from);
  if (c.cutting && c.phase == Phase::kStart) KeepFrom(keep, c.from);
  if (c.cutting && c.phase == Phase::kBlock) KeepFrom(keep, c.blockFrom);
  if (run.strip.active) KeepFrom(keep, run.strip.from);
  size_t* offsets[] = {&c.gate.from, &c.prefix.from, &c.from, &c.blockFrom, &c.endFrom, &run.strip.from};
  for (size_t* o : offsets) *o = *o > keep ? *o - keep : 0;
  return size - keep;
}

// Reads to the input's end, doing what each window asks, while the reader
// reads the chunk after. Stops early once every block has ended and the
// start marker as written has been seen (unless the whole input is to be
// counted): on a stream with a "*" tag that marker may come after the
// block's end.
bool PassOverWindows(Run& run) {
  Cut& c = run.cut;
  const ExtractOptions& o = *run.options;
  for (bool atEnd = false; !atEnd;) {
    if (!ReadNext(run.source, KeepForNextWindow(run), atEnd, run.failure)) return false;
    if (run.strip.active) {
      if (!StripWindow(run, atEnd)) return false;
      continue;
    }
    if (!c.gateKnown && !ScanGate(run)) return false;
    if (c.cutting && c.phase != Phase::kDone && !(o.xml ? AdvanceXml(run) : AdvanceCut(run, atEnd)))
      return false;
    if (!FlushDecoded(run)) return false;
    const bool cutDone = c.gateKnown && (!c.cutting || c.phase == Phase::kDone);
    if (cutDone && !o.readToEnd) return true;
  }
  // A block cut short by the input's end ends there.
  return c.active == nullptr || EndBlock(run);
}

// One pass; its reader and writer stop with it, whichever way it ends. The
// strip's pass reads the input's own bytes.
bool Pass(Run& run) {
  BeginPass(run.source, run.strip.active);
  bool passed = PassOverWindows(run);
  passed = FinishWrites(run, passed) && passed;
  EndPass(run.source);
  return passed;
}

// Each pair's report, markers and block; the window, with room for the
// longest marker before each chunk; the digests and decoded pieces.
bool Allocate(Run& run, const EachPair* pairs, size_t count, ExtractReport* reports) {
  size_t longest = 0;
  run.count = run.cut.left = count;
  // Every report is set up before anything can fail: the call's end reads
  // them all, whichever pair's markers did not fit.
  for (size_t i = 0; i < count; ++i) {
    reports[i] = ExtractReport{};
    reports[i].startAt = reports[i].prefixAt = reports[i].restAt = reports[i].blockAt = kNoPosition;
  }
  for (size_t i = 0; i < count; ++i) {
    Block& b = run.blocks[i];
    ExtractReport& r = reports[i];
    Base64StreamInit(r.decoder, run.options->kernel, run.options->strict);
    b.words = &pairs[i];
    b.report = &r;
    if (!BuildMarkers(pairs[i].tag, b.startMarker, b.endMarker)) return false;
    b.start = b.startMarker.view();
    const size_t start = b.startMarker.size(), end = b.endMarker.size();
    if (start > run.cut.longestStart) run.cut.longestStart = start;
    if (start > longest) longest = start;
    if (end > longest) longest = end;
  }
  return AllocateWindow(run.source, longest) && StartDigests(run) && StartInflating(run);
}

// A disk file is read twice for a "*" tag: once for the marker as written,
// then for the cut. A stream is cut in one pass, its bytes held meanwhile.
bool RunPasses(Run& run) {
  Cut& c = run.cut;
  if (c.gateKnown || !run.source.input.seekable) return Pass(run);
  c.cutting = false;
  if (!Pass(run) || !c.gateKnown) return true;
  const uint64_t startAt = run.blocks[0].report->startAt;
  if (!Rewind(run.source, run.failure)) return false;
  c.prefix.from = 0;
  c.cutting = true;
  if (!Pass(run)) return false;
  run.blocks[0].report->startAt = startAt;
  return true;
}

// The one extraction both calls run: `reports` has one report per pair.
// The input is closed before anything is put in place, so that an output or
// stripped copy that replaces it finds it free.
void Extract(HostText inputName, const EachPair* pairs, size_t count, const ExtractOptions& options,
             bool strip, ExtractReport* reports, EachReport& each) {
  Run run;
  run.inputName = inputName;
  run.options = &options;
  run.source.options = &options;
  run.strip.wanted = strip;
  bool succeeded =
      Allocate(run, pairs, count, reports) || Fail(run, nullptr, ExtractResult::kOutOfMemory, false);
  if (succeeded) PlanCut(run);
  succeeded = succeeded && (OpenSource(run.source, inputName) ||
                            Fail(run, nullptr, ExtractResult::kInputUnreadable, true));
  succeeded = succeeded && RunPasses(run) && CheckBlocks(run) && (!strip || (BeginStrip(run) && Pass(run)));
  CloseSource(run.source);
  each.atReboot = false;
  if (succeeded && !CommitAll(run, each.atReboot)) each.committed = run.committed;
  DiscardAll(run);
  // What concerns the whole call goes into the report of the block that
  // failed (the first one when the input did).
  const Failure& f = run.failure;
  each.result = f.result;
  each.failedPair = f.pair;
  each.stripFailed = run.strip.failed;
  each.inputRead = run.source.mostRead;
  each.count = count;
  each.unchanged = 0;
  for (size_t i = 0; i < count; ++i) each.unchanged += reports[i].unchanged;
  ExtractReport& r = reports[f.pair == kNoPair ? 0 : f.pair];
  r.result = f.result;
  r.systemError = f.systemError;
  r.encoding = run.source.encoding;
  r.inputSize = run.source.mostRead;
  r.atReboot = each.atReboot;
}

}  // namespace

ExtractResult ExtractStream(HostText inputName, HostText tag, HostText outputName,
                            const ExtractOptions& options, ExtractReport& report) {
  EachPair pair;
  pair.tag = tag;
  pair.output = outputName;
  pair.checkDigest = options.checkDigest;
  for (size_t i = 0; i < 32; ++i) pair.digest[i] = options.digest[i];
  pair.inflate = options.inflate;
  EachReport each;
  Extract(inputName, &pair, 1, options, false, &report, each);
  return report.result;
}

ExtractResult ExtractEachStream(HostText inputName, const EachPair* pairs, size_t count,
                                const EachOptions& options, EachReport& report) {
  report = EachReport{};
  if (count == 0 || count > kMaxEachPairs) {
    report.result = report.detail.result = ExtractResult::kUsage;
    report.failedPair = kNoPair;
    return report.result;
  }
  ExtractReport reports[kMaxEachPairs];
  Extract(inputName, pairs, count, options.common, options.strip, reports, report);
  report.detail = reports[report.failedPair == kNoPair ? 0 : report.failedPair];
  return report.result;
}

}  // namespace oxtarn
