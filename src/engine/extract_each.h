// Several blocks out of one input in one pass, all or none: the first block
// of each tag goes to its output, every output is written beside its name and
// none is put in place unless every block was found, whole and, where a
// digest is given, matched it. Optionally the input is then rewritten without
// the blocks' content (the markers stay), by the same whole-or-nothing writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/host_char.h"
#include "engine/engine.h"

namespace oxtarn {

// Pairs one call takes: each holds a decoder, a digest and an open temporary
// file, so memory and open files stay bounded.
constexpr size_t kMaxEachPairs = 16;
constexpr size_t kNoPair = ~size_t(0);

struct EachPair {
  HostText tag, output;
  bool checkDigest = false;
  uint8_t digest[32] = {};
  InflateMode inflate = InflateMode::kNone;  // its block is a compressed stream
};

struct EachOptions {
  // strict, xml, rebootOk, ifDiff, kernel, chunkSize and progress apply as for
  // ExtractStream; the other fields are the single extraction's own.
  ExtractOptions common;
  // Rewrite the input without the blocks' content (with `xml`, the
  // elements' content): the markers stay.
  bool strip = false;
};

// Why the words of a call cannot be run, before anything is read.
enum class EachUsage {
  kNone,
  kNoPairs,
  kTooManyPairs,   // more than kMaxEachPairs
  kEmptyTag,       // a tag with nothing in it
  kStarTag,        // "*" splits a marker in the single extraction only
  kSameTag,        // two pairs name one tag (`first`, `second`)
  kSameOutput,     // two pairs' outputs are one file (`first`, `second`)
  kOutputIsInput,  // an output is the input's file (`first`)
  kStripStandardInput,
};

// Checks the pairs' words. Outputs and the input are compared by what they
// lead to (LocateName): two existing files by their identity after links,
// other names by their full paths (letter case folded on Windows), a name
// whose full path is not known as written (letter case ignored for A to Z).
// Nothing is created or opened for writing. `first` and `second` name the
// pairs concerned, or kNoPair.
EachUsage CheckEachWords(HostText input, const EachPair* pairs, size_t count, bool strip, size_t& first,
                         size_t& second);

// What happened, for the result line.
struct EachReport {
  ExtractResult result;  // kWritten when every output (and the stripped input) is in place
  // The pair that failed (its tag and output name the failure), or kNoPair
  // when the input itself did (unreadable, or the stripped copy failed).
  size_t failedPair;
  // The failing pair's report, in the single extraction's terms, so that
  // DescribeFailure words it; for an input failure, the input's.
  ExtractReport detail;
  // Outputs already put in place when one could not be: a set of renames is
  // no atomic step. 0 unless a swap failed part-way.
  size_t committed;
  size_t count;        // the pairs run: with one, a failure needs no block named
  bool stripFailed;    // the failure is the stripped input's
  bool atReboot;       // an output held open waits beside it for the next start
  size_t unchanged;    // ifDiff: outputs that held their bytes already, left alone
  uint64_t inputRead;  // bytes read in the pass that extracts
};

// Runs the pairs over `inputName` (CON: standard input, which cannot be
// stripped). The words must have passed CheckEachWords. The same engine as
// ExtractStream's, which is this with one pair.
ExtractResult ExtractEachStream(HostText inputName, const EachPair* pairs, size_t count,
                                const EachOptions& options, EachReport& report);

// The line (no "error: " before it) for a failed ExtractEach: the single
// extraction's words for what failed, the failing block's tag where they do
// not name it, and the outputs already replaced when a swap failed part-way.
size_t DescribeEachFailure(const EachOptions& options, const EachReport& report, HostText input,
                           const EachPair* pairs, HostChar* out, size_t capacity);

// The line for words CheckEachWords refused, from "usage: " on.
size_t DescribeEachUsage(EachUsage usage, HostText input, const EachPair* pairs, size_t first, size_t second,
                         HostChar* out, size_t capacity);

}  // namespace oxtarn
