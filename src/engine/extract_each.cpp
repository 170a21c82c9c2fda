#include "engine/extract_each.h"

#include "common/text_line.h"
#include "engine/messages.h"
#include "fileio/backend.h"
#include "fileio/name.h"
#include "text/find.h"

namespace oxtarn {
namespace {

// Names as written, letter case ignored (A to Z), as Windows compares them:
// for names whose full path is not known.
bool SameName(HostText a, HostText b) { return SameTextAscii(a, b); }

// Tags exactly: the markers are matched byte for byte.
bool SameTag(HostText a, HostText b) {
  if (a.size != b.size) return false;
  for (size_t i = 0; i < a.size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// What a name leads to, kept for each name of a call: the full path stands
// as its hash (FNV-1a), the path itself being looked up again only when two
// hashes agree, so that 17 names need no 17 paths in memory.
struct Place {
  HostText name;
  uint64_t pathHash = 0;
  size_t pathSize = 0;  // 0: unknown, the name is compared as written
  bool exists = false;
  uint64_t device = 0, file = 0;
};

uint64_t HashPath(const NamePlace& at) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (size_t i = 0; i < at.size; ++i) {
    hash ^= static_cast<uint64_t>(at.path[i]);
    hash *= 0x100000001b3u;
  }
  return hash;
}

__attribute__((noinline)) void Locate(HostText name, Place& place) {
  NamePlace at;
  LocateName(name, at);
  place.name = name;
  place.pathHash = HashPath(at);
  place.pathSize = at.size;
  place.exists = at.exists;
  place.device = at.device;
  place.file = at.file;
}

__attribute__((noinline)) bool SamePath(HostText a, HostText b) {
  NamePlace x, y;
  LocateName(a, x);
  LocateName(b, y);
  if (x.size == 0 || x.size != y.size) return false;
  for (size_t i = 0; i < x.size; ++i) {
    if (x.path[i] != y.path[i]) return false;
  }
  return true;
}

// Two files that exist are one when they are one file, whatever leads to
// them (another spelling, a symbolic or a hard link); otherwise two names are
// one when their full paths are, as a file created under one would be found
// under the other.
bool SamePlace(const Place& a, const Place& b) {
  if (a.exists && b.exists) return a.device == b.device && a.file == b.file;
  if (a.pathSize == 0 || b.pathSize == 0) return SameName(a.name, b.name);
  return a.pathSize == b.pathSize && a.pathHash == b.pathHash && SamePath(a.name, b.name);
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
    for (size_t j = 0; j < i; ++j) {
      first = j;
      second = i;
      if (SameTag(pairs[j].tag, pairs[i].tag)) return EachUsage::kSameTag;
    }
    second = kNoPair;
  }
  // Standard input has no place: an output is compared with its name.
  Place in, outputs[kMaxEachPairs];
  if (IsStandardInputName(input)) {
    in.name = input;
  } else {
    Locate(input, in);
  }
  for (size_t i = 0; i < count; ++i) {
    first = i;
    Locate(pairs[i].output, outputs[i]);
    if (SamePlace(outputs[i], in)) return EachUsage::kOutputIsInput;
    for (size_t j = 0; j < i; ++j) {
      first = j;
      second = i;
      if (SamePlace(outputs[j], outputs[i])) return EachUsage::kSameOutput;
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

size_t DescribeEachUsage(EachUsage usage, HostText input, const EachPair* pairs, size_t first, size_t second,
                         HostChar* out, size_t capacity) {
  MessageArgs args;
  args.input = input;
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
      args.word = pairs[first].output;
      pattern = "usage: the outputs %w and %o are one file";
      break;
    case EachUsage::kOutputIsInput:
      pattern = "usage: the output %o is the input %i";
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
