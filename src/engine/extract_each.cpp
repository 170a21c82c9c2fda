#include "engine/extract_each.h"

#include "common/text_line.h"
#include "engine/messages.h"
#include "fileio/name.h"
#include "text/find.h"

namespace oxtarn {
namespace {

// Names as written, letter case ignored (A to Z), as Windows compares them.
bool SameName(HostText a, HostText b) { return SameTextAscii(a, b); }

// Tags exactly: the markers are matched byte for byte.
bool SameTag(HostText a, HostText b) {
  if (a.size != b.size) return false;
  for (size_t i = 0; i < a.size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

EachUsage CheckEachWords(HostText input, const EachPair* pairs, size_t count, bool strip, size_t& first,
                         size_t& second) {
  first = second = kNoPair;
  if (count == 0) return EachUsage::kNoPairs;
  if (count > kMaxEachPairs) return EachUsage::kTooManyPairs;
  if (strip && IsStandardInputName(input)) return EachUsage::kStripStandardInput;
  for (size_t i = 0; i < count; ++i) {
    first = i;
    if (IsEmptyName(pairs[i].tag)) return EachUsage::kEmptyTag;
    if (FindElement(pairs[i].tag, HostChar('*')) != kNotFound) return EachUsage::kStarTag;
    if (SameName(pairs[i].output, input)) return EachUsage::kOutputIsInput;
    for (size_t j = 0; j < i; ++j) {
      second = i;
      first = j;
      if (SameTag(pairs[j].tag, pairs[i].tag)) return EachUsage::kSameTag;
      if (SameName(pairs[j].output, pairs[i].output)) return EachUsage::kSameOutput;
    }
    second = kNoPair;
  }
  first = kNoPair;
  return EachUsage::kNone;
}

size_t DescribeEachFailure(const EachOptions& options, const EachReport& report, HostText input,
                           const EachPair* pairs, HostChar* out, size_t capacity) {
  const size_t failed = report.failedPair;
  ExtractOptions words = options.common;
  HostText tag, output = input;  // an input failure names the input twice
  if (failed != kNoPair) {
    words.checkDigest = pairs[failed].checkDigest;
    for (size_t i = 0; i < 32; ++i) words.digest[i] = pairs[failed].digest[i];
    tag = pairs[failed].tag;
    output = pairs[failed].output;
  }
  TextLine line{out, capacity};
  line.size = DescribeFailure(words, report.detail, input, tag, output, out, capacity);
  const ExtractReport& d = report.detail;
  const bool tagNamed =
      d.result == ExtractResult::kNoStartMarker ||
      (d.result == ExtractResult::kNotWhole && (!d.endFound || d.decoder.foreignAt != kNoForeignByte));
  if (failed != kNoPair && !tagNamed && report.count > 1) {
    line.Add(", block \"<");
    line.Add(tag);
    line.Add(">\"");
  }
  if (report.stripFailed) line.Add(", not stripped");
  for (size_t i = 0; i < report.committed; ++i) {
    line.Add(i == 0 ? "; already replaced: \"" : ", \"");
    line.Add(pairs[i].output);
    line.Put(HostChar('"'));
  }
  return line.size;
}

size_t DescribeEachUsage(EachUsage usage, const EachPair* pairs, size_t first, size_t second, HostChar* out,
                         size_t capacity) {
  MessageArgs args;
  args.number = kMaxEachPairs;
  if (first != kNoPair) {
    args.word = pairs[first].tag;
    args.output = pairs[first].output;
  }
  if (second != kNoPair) args.output = pairs[second].output;
  const char* pattern = "";
  switch (usage) {
    case EachUsage::kNoPairs:
      pattern = "usage: expects TAG OUTPUT after INPUT";
      break;
    case EachUsage::kTooManyPairs:
      pattern = "usage: at most %n TAG OUTPUT pairs in one call";
      break;
    case EachUsage::kEmptyTag:
      pattern = "usage: an empty tag";
      break;
    case EachUsage::kStarTag:
      pattern = "usage: the tag %w holds \"*\", which only Extract takes";
      break;
    case EachUsage::kSameTag:
      pattern = "usage: two pairs name the tag %w";
      break;
    case EachUsage::kSameOutput:
      pattern = "usage: two pairs name the output %o";
      break;
    case EachUsage::kOutputIsInput:
      pattern = "usage: the output %o names the input";
      break;
    case EachUsage::kStripStandardInput:
      pattern = "usage: standard input cannot be stripped";
      break;
    case EachUsage::kNone:
      break;
  }
  return FormatLine(pattern, args, out, capacity);
}

}  // namespace oxtarn
