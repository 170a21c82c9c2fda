// oxtarn check: what the plug-in would do with an input, through the same
// engine, writing nothing: where the block is, what it decodes to, and where
// the tolerant rules give a result an author may not expect.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "digest_hex.h"
#include "engine/engine.h"
#include "engine/markers.h"
#include "engine/messages.h"
#include "engine_failure.h"
#include "fileio/name.h"
#include "files.h"
#include "text/sha256.h"

namespace oxtarn::tool {
namespace {

// What check's exit code says: 0 exactly when strict extraction would write
// the block; a usage error alone gives kExitUsage.
constexpr int kCheckClean = 0;
constexpr int kCheckRefused = 1;  // warnings, no block, or an input that cannot be read

// The line printed after a usage error; kHelp starts with the same line.
constexpr char kUsage[] = "usage: oxtarn check [--xml] [--inflate[=raw]] [--sha256 HEX] INPUT TAG";

constexpr char kHelp[] =
    "usage: oxtarn check [--xml] [--inflate[=raw]] [--sha256 HEX] INPUT TAG\n"
    "\n"
    "Says what the plug-in would do with INPUT (\"-\": standard input) and TAG,\n"
    "writing nothing: where the block is (byte offsets from 0), how many bytes it\n"
    "decodes to and how many it skips, the SHA-256 of the decoded bytes, and a\n"
    "warning for everything oxtarn::Extract refuses:\n"
    "  - a byte in the block that is not Base64, \"=\" or white space: markup, an\n"
    "    XML comment, CDATA, an entity, a byte outside ASCII;\n"
    "  - no </TAG>: the block runs to the end of the input;\n"
    "  - an \"=\" followed by more Base64: decoding stops at the \"=\";\n"
    "  - an \"=\" in the first or second place of a group of four, or a lone digit\n"
    "    at the end: the group turns into bytes such as 0xFF;\n"
    "and besides: a start marker inside an XML comment, a \"*\" in the tag, a\n"
    "UTF-16 input (read as text by its byte order mark), and, when there is no\n"
    "block, a start tag written with attributes or a space.\n"
    "\n"
    "  --xml         as Extract /XML: the block is the text of the first element\n"
    "                <TAG ...> (see oxtarn extract --help); without it, check says\n"
    "                when --xml would take a block the plain rule refuses\n"
    "  --inflate     as Extract /INFLATE: the decoded bytes are a gzip or zlib\n"
    "                stream; says what it inflates to, and the SHA-256 is of that\n"
    "  --inflate=raw as /INFLATE=RAW: a raw deflate stream\n"
    "  --sha256 HEX  the decoded (or inflated) bytes must have this SHA-256\n"
    "\n"
    "Exits 0 exactly when oxtarn::Extract would write the block (with --sha256:\n"
    "and the digest matches); 1 with warnings, without a block, or when INPUT\n"
    "cannot be read; 2 on a usage error.\n";

// Puts the bytes between double quotes exactly as they are; quotes or control bytes inside are not
// escaped.
std::string Quote(ByteView bytes) {
  return "\"" + std::string(reinterpret_cast<const char*>(bytes.data), bytes.size) + "\"";
}

// kNoPosition reads as "not found", so callers pass it for a marker that was never seen.
std::string Where(uint64_t at) { return at == kNoPosition ? "not found" : "at byte " + Number(at); }

// Output bytes as "FF F2 43".
std::string SpacedHex(const uint8_t* bytes, size_t count) {
  // Writes the upper nibble first, so 0xF2 gives "F2". There is no separator before the first
  // byte, and zero bytes give an empty string.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (!out.empty()) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Warnings go to standard output with the report, not to standard error.
void Warn(const std::string& text) { std::printf("warning: %s\n", text.c_str()); }

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What check reads in the input before the block, as the engine passes it the
// chunks it reads: the byte order mark, XML comments (whether the start marker
// sits in one), and a start tag written with a space or attributes. Only the
// bytes that can end one of these ("-", ">", white space) are looked at, each
// against the bytes before it; the last few bytes of a chunk are carried over
// to the next. Once the start marker is seen nothing later matters, so the
// block and what follows it cost nothing.
struct Observer {
  std::string marker;   // "<TAG>"
  std::string opening;  // "<TAG"
  std::string tail;     // the last bytes of the chunks seen so far
  uint64_t nextAt = 0;  // a "*" tag passes a disk file twice: the second pass is not seen again
  // The input's first three bytes, kept only while they arrive in order from offset 0; Utf8Mark
  // reads them.
  uint8_t first[3] = {};
  size_t firstSeen = 0;
  // True between a "<!--" and its "-->". commentAt is the offset of that comment's "<".
  bool inComment = false;
  uint64_t commentAt = kNoPosition;
  // The offset of the marker's "<". Once it is set, Scan stops and See scans nothing more.
  uint64_t markerAt = kNoPosition;
  uint64_t markerCommentAt = kNoPosition;  // the comment the marker sits in
  // The first "<TAG" followed by white space: its offset, and what follows.
  uint64_t spacedAt = kNoPosition;
  bool spacedOpen = false;  // between the white space and its ">"
  // Set when any byte other than white space, ">" or "<" follows the spaced opening before its
  // ">".
  bool spacedAttributes = false;

  // Whether the bytes up to and including bytes[end - 1] end with `text`;
  // those before the chunk come from `tail`.
  bool EndsAt(const uint8_t* bytes, size_t end, const std::string& text) const {
    // Example: with text "-->" and end 1, fromTail is 2, so the last two bytes of tail must be
    // "--" and bytes[0] must be ">". With end 0 the whole text must come from tail.
    const size_t n = text.size();
    if (end >= n) return std::equal(text.begin(), text.end(), bytes + end - n);
    const size_t fromTail = n - end;
    if (tail.size() < fromTail) return false;
    return tail.compare(tail.size() - fromTail, fromTail, text, 0, fromTail) == 0 &&
           std::equal(text.begin() + static_cast<std::ptrdiff_t>(fromTail), text.end(), bytes);
  }

  void Scan(const uint8_t* bytes, size_t size, uint64_t at) {
    for (size_t i = 0; i < size && markerAt == kNoPosition; ++i) {
      const uint8_t b = bytes[i];
      // Bytes that cannot end a pattern are skipped, except while a spaced opening is open, where
      // every byte can set spacedAttributes.
      if (!spacedOpen && b != '-' && b != '>' && !IsSpace(b)) continue;
      if (spacedOpen) {
        // A "<" before the ">" means the spaced opening was not a tag. spacedAt is cleared so that
        // a later "<TAG " can be recorded.
        if (b == '>' || b == '<') spacedOpen = false;
        if (b == '<') spacedAt = kNoPosition;
        if (!IsSpace(b) && b != '>' && b != '<') spacedAttributes = true;
      } else if (spacedAt == kNoPosition && !inComment && IsSpace(b) && EndsAt(bytes, i, opening)) {
        spacedAt = at + i - opening.size();
        spacedOpen = true;
      }
      // Each pattern is tested on the byte that ends it: "-->" on its ">" and "<!--" on its last
      // "-". Example: a "-" at offset 7 gives commentAt 4, the "<".
      if (inComment && b == '>' && EndsAt(bytes, i + 1, "-->")) {
        inComment = false;
      } else if (!inComment && b == '-' && EndsAt(bytes, i + 1, "<!--")) {
        inComment = true;
        commentAt = at + i - 3;
      }
      // Tested after the comment state is updated, so a marker inside a comment records that
      // comment's start. Example: "<a>" whose ">" is at offset 12 gives markerAt 10.
      if (b == '>' && EndsAt(bytes, i + 1, marker)) {
        markerAt = at + i + 1 - marker.size();
        if (inComment) markerCommentAt = commentAt;
      }
    }
    // The tail keeps marker.size() + 4 bytes. That covers the longest text EndsAt may need from
    // before a chunk: the marker, the opening, "<!--" or "-->".
    const size_t keep = marker.size() + 4;
    if (size >= keep) {
      tail.assign(reinterpret_cast<const char*>(bytes + size - keep), keep);
    } else {
      // A short chunk is appended and the result trimmed, so a pattern that spans several small
      // chunks is still found.
      tail.append(reinterpret_cast<const char*>(bytes), size);
      if (tail.size() > keep) tail.erase(0, tail.size() - keep);
    }
  }

  // The engine's callback. Chunks inside the block are ignored. Bytes below nextAt, already seen
  // on an earlier pass, are skipped. Example: with nextAt 100, a 10-byte chunk at 96 scans only
  // offsets 100 to 105.
  static void See(void* context, const uint8_t* bytes, size_t size, uint64_t at, bool inBlock) {
    auto& self = *static_cast<Observer*>(context);
    if (inBlock || at + size <= self.nextAt) return;
    const size_t seen = at < self.nextAt ? static_cast<size_t>(self.nextAt - at) : 0;
    // The loop stops at the first byte that is not the next of the first three, so they are
    // gathered only from offset 0 onward.
    for (size_t i = seen; i < size && self.firstSeen < 3 && at + i == self.firstSeen; ++i) {
      self.first[self.firstSeen++] = bytes[i];
    }
    if (self.markerAt == kNoPosition) self.Scan(bytes + seen, size - seen, at + seen);
    self.nextAt = at + size;
  }

  // Only the bytes EF BB BF at offsets 0 to 2 count; an input shorter than three bytes has no
  // mark.
  bool Utf8Mark() const { return firstSeen == 3 && first[0] == 0xEF && first[1] == 0xBB && first[2] == 0xBF; }
};

// Covers two cases: a group appended after a lone final digit, and an "=" in place 0 or 1 of a
// group, whose input offset is blockAt plus padAt. Example: count 2 at outputAt 10 reads "output
// bytes 10-11".
std::string OddGroupWarning(const ExtractReport& r, const Base64OddGroup& odd) {
  const std::string bytes = SpacedHex(odd.bytes, odd.count);
  const std::string output = "output byte" + std::string(odd.count > 1 ? "s " : " ") + Number(odd.outputAt) +
                             (odd.count > 1 ? "-" + Number(odd.outputAt + odd.count - 1) : "");
  if (odd.appended) {
    return "the block ends with a lone Base64 digit: completed with \"=\", it decodes to " + bytes + " (" +
           output + "), a byte that was never encoded";
  }
  return "the \"=\" at byte " + Number(r.blockAt + odd.padAt) + " is in the " +
         (odd.place == 0 ? "first" : "second") + " place of a group of four, which decodes to " + bytes +
         " (" + output + ")";
}

// The warnings, printed; returns how many.
int PrintWarnings(const ExtractReport& r, ByteView start, ByteView end) {
  int warnings = 0;
  const Base64Stream& d = r.decoder;
  // When the XML refusal and the foreign byte are the same byte, only the XML refusal is reported,
  // so that byte gives one warning.
  const bool xmlFirst = r.xml.refusal != XmlRefusal::kNone && ForeignByteAt(r) == r.xml.refusalAt;
  if (xmlFirst) {
    ++warnings;
    const std::string place =
        r.foreignLine == 0 ? ""
                           : " (line " + Number(r.foreignLine) + ", column " + Number(r.foreignColumn) + ")";
    // A refusal before blockAt lies before the element; that case gets the text about entities.
    const bool before = r.xml.refusalAt < r.blockAt;
    Warn(std::string(DescribeXmlRefusal(r.xml.refusal)) + " (\"" + r.xml.refusalText + "\") at byte " +
         Number(r.xml.refusalAt) + place +
         (before ? ", before the element: entities are not expanded, and an XML parser that expands them may "
                   "find another element"
                 : ", where only Base64, white space, comments, CDATA and references to white space belong") +
         ": strict extraction refuses the block");
  } else if (d.foreignAt != kNoForeignByte) {
    ++warnings;
    const std::string place =
        r.foreignLine == 0 ? ""
                           : " (line " + Number(r.foreignLine) + ", column " + Number(r.foreignColumn) + ")";
    Warn(std::string(DescribeForeign(ClassifyBase64Foreign(d))) + " at byte " +
         Number(r.blockAt + d.foreignAt) + place +
         ", where only Base64 and white space belong: strict extraction refuses the block, and lenient "
         "decoding would take its letters for Base64 digits");
  }
  // A "*" in the start marker splits it. The prefix before the star is passed first, then the rest
  // is searched; r.prefixAt and r.restAt give where each was found.
  const size_t star = FindElement(start, uint8_t('*'));
  if (star != kNotFound) {
    ++warnings;
    Warn("the tag holds \"*\": the cut first passes the prefix " + Quote(start.Head(star)) + " (" +
         Where(r.prefixAt) + "), then looks for " + Quote(start.Tail(star + 1)) + " (" + Where(r.restAt) +
         "), not for " + Quote(start) + " as written");
  }
  if (!r.endFound) {
    ++warnings;
    Warn("no " + Quote(end) + " after the start: the block runs to the end of the input");
  }
  // At most kBase64OddGroupsNoted groups are described one by one, and the rest share one warning.
  // Example: 5 groups with 3 noted give three warnings and "2 more groups".
  const uint64_t shown = d.oddGroupCount < kBase64OddGroupsNoted ? d.oddGroupCount : kBase64OddGroupsNoted;
  for (uint64_t i = 0; i < shown; ++i) {
    ++warnings;
    Warn(OddGroupWarning(r, d.oddGroups[i]));
  }
  if (d.oddGroupCount > shown) {
    ++warnings;
    const uint64_t more = d.oddGroupCount - shown;
    Warn(Number(more) + (more == 1 ? " more group" : " more groups") +
         " with \"=\" in the first or second place");
  }
  // Warns only when Base64 digits follow the "=" that stopped decoding; a stop with nothing after
  // it adds no warning.
  if (d.stopped && d.digitsNotDecoded > 0) {
    ++warnings;
    const bool one = d.digitsNotDecoded == 1;
    Warn("the \"=\" at byte " + Number(r.blockAt + d.stopPadAt) +
         " ends decoding: " + Number(d.digitsNotDecoded) +
         (one ? " Base64 digit after it is" : " Base64 digits after it are") + " not decoded");
  }
  return warnings;
}

// Whether Extract /XML would write the block the plain rule refuses: a
// second reading, of a regular file only (standard input and pipes cannot be
// read again).
bool XmlWouldTake(const std::string& input, const std::string& tag) {
  std::error_code error;
  // The error_code form of is_regular_file does not throw; a missing or unreadable path reads as
  // not regular.
  if (IsDash(input) || !std::filesystem::is_regular_file(input, error)) return false;
  // A second dry, strict run with xml set. Its report is discarded, and only kWritten counts.
  ExtractOptions options;
  options.dryRun = true;
  options.strict = true;
  options.xml = true;
  ExtractReport r;
  return ExtractStream(AsHost(CoreInputName(input)), AsHost(tag), HostText(), options, r) ==
         ExtractResult::kWritten;
}

void WarnXmlWouldTake(const std::string& input, const std::string& tag, int& warnings) {
  if (!XmlWouldTake(input, tag)) return;
  ++warnings;
  Warn("read as XML (oxtarn extract --xml, Extract /XML) the element <" + tag +
       "> is taken: its text is clean Base64 once comments, CDATA, attributes and references to white space "
       "are read as XML reads them");
}

void PrintNotes(const Observer& seen, const ExtractReport& r, const std::string& tag, bool xml,
                int& warnings) {
  // UTF-16 input gets the encoding note. The UTF-8 mark is checked only otherwise.
  if (r.encoding != TextEncoding::kBytes) {
    std::printf(
        "note: the input is UTF-16 (%s) with a byte order mark: the plug-in reads its text, and the "
        "byte offsets here count that text as UTF-8, without the mark\n",
        r.encoding == TextEncoding::kUtf16Le ? "little-endian" : "big-endian");
  } else if (seen.Utf8Mark()) {
    std::printf("note: the input starts with a UTF-8 byte order mark, which the cut passes over\n");
  }
  // Checked only without --xml, and only when the marker the observer saw is the one the engine
  // started at. Unlike the notes, this warning counts toward the exit code.
  if (!xml && r.startAt != kNoPosition && seen.markerCommentAt != kNoPosition && seen.markerAt == r.startAt) {
    ++warnings;
    Warn("the start marker at byte " + Number(r.startAt) + " sits inside an XML comment (opened at byte " +
         Number(seen.markerCommentAt) +
         "): the cut starts there, not at the element; leave the tag out of "
         "comments before the block");
  }
  // A spaced start tag is mentioned only when no start marker was found at all.
  if (r.startAt == kNoPosition && seen.spacedAt != kNoPosition && !xml) {
    std::printf(
        "note: the start tag at byte %s has %s; the plug-in looks for a bare \"<%s>\": write <%s> "
        "exactly, with attributes on an enclosing element\n",
        Number(seen.spacedAt).c_str(), seen.spacedAttributes ? "attributes" : "a space before its \">\"",
        tag.c_str(), tag.c_str());
  }
}

int Check(const std::string& input, const std::string& tag, bool xml, InflateMode inflate,
          const uint8_t* expected) {
  ExtractOptions options;
  options.xml = xml;
  options.inflate = inflate;
  options.dryRun = true;
  // The engine runs as a dry run, passing each chunk it reads to Observer::See through
  // observeContext.
  options.readToEnd = true;
  options.strict = true;       // for the engine's notes on the block; check reports, never refuses
  options.checkDigest = true;  // the digest is compared here
  Observer observer;
  observer.marker = "<" + tag + ">";
  observer.opening = "<" + tag;
  options.observe = Observer::See;
  options.observeContext = &observer;
  ExtractReport r;
  // The return value is not used; r.result is read below instead.
  ExtractStream(AsHost(CoreInputName(input)), AsHost(tag), HostText(), options, r);
  ByteBuffer start, end;
  // The markers are built again here only to print them. If building fails, the result becomes
  // kOutOfMemory and is reported as a failure below.
  if (!BuildMarkers(AsHost(tag), start, end)) r.result = ExtractResult::kOutOfMemory;
  // These five results leave a report to print. Any other result is described on standard error
  // and gives kCheckRefused.
  switch (r.result) {
    case ExtractResult::kWritten:
    case ExtractResult::kNoStartMarker:
    case ExtractResult::kNotWhole:
    case ExtractResult::kNotInflated:
    case ExtractResult::kDigestMismatch:
      break;
    default:
      std::fprintf(stderr, "oxtarn: %s\n", DescribeFailure(options, r, input, tag, "").c_str());
      return kCheckRefused;
  }
  std::printf("input:        %s, %s\n", Shown(IsStandardInputName(AsHost(input)) ? "-" : input).c_str(),
              Bytes(r.inputSize).c_str());
  std::printf("start marker: %s %s\n", Quote(start.view()).c_str(), Where(r.startAt).c_str());
  int warnings = 0;
  // With no block, the notes still run, and without --xml a second reading as XML may find the
  // element. The exit is 1 either way.
  if (r.result == ExtractResult::kNoStartMarker) {
    std::printf("no block: the plug-in writes nothing\n");
    PrintNotes(observer, r, tag, xml, warnings);
    if (!xml) WarnXmlWouldTake(input, tag, warnings);
    return kCheckRefused;
  }
  // The range is inclusive: blockAt 40 and blockSize 10 print bytes 40 to 49.
  if (r.blockSize == 0) {
    std::printf("block:        empty, at byte %s\n", Number(r.blockAt).c_str());
  } else {
    std::printf("block:        bytes %s to %s, %s\n", Number(r.blockAt).c_str(),
                Number(r.blockAt + r.blockSize - 1).c_str(), Bytes(r.blockSize).c_str());
  }
  // The end marker is shown right after the block, at blockAt + blockSize, and only when it was
  // found.
  std::printf("end marker:   %s %s\n", Quote(end.view()).c_str(),
              Where(r.endFound ? r.blockAt + r.blockSize : kNoPosition).c_str());
  std::printf("decoded:      %s\n", Bytes(r.decoder.produced).c_str());
  if (inflate != InflateMode::kNone && r.result != ExtractResult::kNotInflated) {
    std::printf("inflated:     %s\n", Bytes(r.inflated).c_str());
  }
  if (r.result != ExtractResult::kNotInflated) {
    std::printf("sha256:       %s%s\n", HexDigest(r.digest).c_str(),
                inflate == InflateMode::kNone ? "" : " (of the inflated bytes)");
  }
  // Counts every byte of the block the decoder did not take as a Base64 symbol, white space
  // included.
  std::printf("skipped:      %s outside Base64\n", Bytes(r.blockSize - r.decoder.symbols).c_str());
  PrintNotes(observer, r, tag, xml, warnings);
  warnings += PrintWarnings(r, start.view(), end.view());
  // The second, XML reading runs here only after some warning, whether from the notes or from the
  // block.
  if (!xml && warnings > 0) WarnXmlWouldTake(input, tag, warnings);
  if (r.result == ExtractResult::kNotInflated) {
    ++warnings;
    // Drops as many leading bytes of the failure text as "damaged: " holds, so the rest reads
    // after "warning: ".
    Warn(DescribeFailure(options, r, input, tag, "").substr(sizeof "damaged: " - 1));
  }
  // The digest is compared here, against the decoded or inflated bytes the engine hashed; a
  // mismatch is one more warning.
  if (expected != nullptr && !std::equal(r.digest, r.digest + kSha256Size, expected)) {
    ++warnings;
    Warn("the decoded bytes' SHA-256 is not the expected " + HexDigest(expected));
  }
  // Any warning, from the notes or the block, gives exit 1.
  return warnings == 0 ? kCheckClean : kCheckRefused;
}

// RunCheck matches these ids; any option that is neither --xml nor --inflate is taken as --sha256.
enum OptionId { kSha256, kXml, kInflate };

// --inflate has valueOptional set, so it is written alone or as "--inflate=raw" and never takes
// the next word; --sha256 always takes a value.
constexpr KnownOption kOptions[] = {
    {kSha256, true, {"--sha256"}}, {kXml, false, {"--xml"}}, {kInflate, true, {"--inflate"}, true}};
constexpr CommandSyntax kSyntax{"check", kUsage, kHelp, kOptions, sizeof kOptions / sizeof *kOptions};

}  // namespace

int RunCheck(const Arguments& args) {
  std::vector<GivenOption> given;
  std::vector<std::string> values;
  int stop = ParseArguments(args, kSyntax, given, values);
  // CheckNames runs only when parsing goes on. Either one's exit code, including 0 after help, is
  // returned as it is.
  if (stop < 0) stop = CheckNames(values, 2, kSyntax);
  if (stop >= 0) return stop;
  // Filled only by ParseDigestWord. A repeated --sha256 overwrites the earlier one, just as a
  // later --inflate wins.
  uint8_t expected[kSha256Size];
  bool haveExpected = false, xml = false;
  InflateMode inflate = InflateMode::kNone;
  for (const GivenOption& option : given) {
    if (option.id == kXml) {
      xml = true;
      continue;
    }
    if (option.id == kInflate) {
      if (!ParseInflateWord(option.value, inflate))
        return UsageError("check", "--inflate takes no value or \"raw\", not \"" + option.value + "\"",
                          kUsage);
      continue;
    }
    // Set before the digest is parsed, but a bad digest returns at once, so expected is never read
    // unfilled.
    haveExpected = true;
    if (!ParseDigestWord(option.value, expected)) {
      return UsageError("check", "--sha256 takes 64 hex digits, not \"" + option.value + "\"", kUsage);
    }
  }
  // values holds exactly INPUT and TAG, as CheckNames ensured.
  return Check(values[0], values[1], xml, inflate, haveExpected ? expected : nullptr);
}

}  // namespace oxtarn::tool
