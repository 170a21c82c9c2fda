/*
 * Turns an extraction's report into one message line. FormatLine walks a pattern and copies its
 * plain characters. Each "%" field is expanded through Field into a Line, which TextLine cuts at
 * `capacity`. FailurePattern picks the pattern from the report's result and fills the MessageArgs
 * that pattern needs, such as the number, the place and the `what` text. DescribeFailure first
 * seeds the names, the system error and both digests. NotWholePattern works out which strict
 * refusal to name, checking its cases in a fixed order.
 */
#include "engine/messages.h"

#include "common/text_line.h"
#include "engine/extract_each.h"
#include "fileio/name.h"
#include "text/sha256.h"

namespace oxtarn {
namespace {

// A result line, with the pieces messages are made of.
struct Line : TextLine {
  void Quoted(HostText text) {
    Put('"');
    Add(text);
    Put('"');
  }
  // The quotes are part of the marker, so %s gives "\"<tag>\"" and %e gives "\"</tag>\"".
  void Marker(bool closing, HostText tag) {
    Add("\"<");
    if (closing) Put('/');
    Add(tag);
    Add(">\"");
  }
  // A digest in full: a hand-copied digest is usually wrong in one digit.
  void Hex(const uint8_t* digest) {
    char hex[2 * kSha256Size];
    FormatSha256Hex(digest, hex);
    for (char c : hex) Put(HostChar(c));
  }
  void Place(uint64_t line, uint64_t column) {
    if (line == 0) return;
    Add(" (line ");
    Number(line);
    Add(", column ");
    Number(column);
    Put(')');
  }
  void SystemError(uint32_t code) {
    // The system's text goes straight into the room left. When the line is already full or no text
    // comes back (0), "error N" is written instead.
    const size_t n = size < capacity ? SystemErrorText(code, out + size, capacity - size) : 0;
    size += n;
    if (n == 0) {
      Add("error ");
      Number(code);
    }
  }
};

// If-chains rather than a switch: the switch's jump table would cost more
// than the comparisons.
void Field(Line& line, char field, const MessageArgs& a) {
  // Checked before the generic 'i' case, so that standard input is named in words and never
  // quoted.
  if (field == 'i' && IsStandardInputName(a.input)) {
    line.Add("standard input");
  } else if (field == 'i' || field == 'o' || field == 'w') {
    line.Quoted(field == 'i' ? a.input : field == 'o' ? a.output : a.word);
  } else if (field == 's' || field == 'e') {
    line.Marker(field == 'e', a.tag);
  } else if (field == 'd' || field == 'x') {
    line.Hex(field == 'd' ? a.digest : a.expected);
  } else if (field == 'n') {
    line.Number(a.number);
  } else if (field == 'L') {
    line.Place(a.line, a.column);
  } else if (field == 'k') {
    line.Add(a.what);
  } else if (field == 'q') {
    line.Put('"');
    line.Add(a.found);
    line.Put('"');
  } else if (field == 'E') {
    line.SystemError(a.systemError);
  } else {
    // An unknown field letter is written as itself, so "%%" gives "%".
    line.Put(HostChar(field));
  }
}

// The rest of a strict refusal's line, and the byte it names.
const char* NotWholePattern(const ExtractReport& r, MessageArgs& a) {
  const Base64Stream& d = r.decoder;
  // The cases go in order: no end marker, then an XML refusal only if it is the earliest foreign
  // byte (ForeignByteAt returns the smaller offset), then a Base64 foreign byte, then the pad
  // cases.
  if (!r.endFound) return "damaged: no %e after %s in %i";
  if (r.xml.refusal != XmlRefusal::kNone && ForeignByteAt(r) == r.xml.refusalAt) {
    a.number = r.xml.refusalAt;
    a.line = r.foreignLine;
    a.column = r.foreignColumn;
    a.what = DescribeXmlRefusal(r.xml.refusal);
    a.found = r.xml.refusalText;
    // A refusal before the block's start lies ahead of the element, outside its content.
    if (r.xml.refusalAt < r.blockAt) {
      return "damaged: %k (%q) at byte %n%L, before the %s element of %i: entities are not expanded, and an "
             "XML "
             "parser that expands them may find another element";
    }
    return "damaged: %k (%q) at byte %n%L, where only Base64, white space, comments, CDATA and references to "
           "white space belong, in the %s element of %i";
  }
  if (d.foreignAt != kNoForeignByte) {
    // foreignAt counts from the block's start, so blockAt 100 and foreignAt 5 name byte 105 of the
    // input.
    a.number = r.blockAt + d.foreignAt;
    a.line = r.foreignLine;
    a.column = r.foreignColumn;
    a.what = DescribeForeign(ClassifyBase64Foreign(d));
    return "damaged: %k at byte %n%L, where only Base64 and white space belong, in the %s block of %i";
  }
  // A "=" stopped decoding while Base64 digits still followed it.
  if (d.stopped && d.digitsNotDecoded > 0) {
    a.number = r.blockAt + d.stopPadAt;
    return "damaged: the \"=\" at byte %n ends decoding before more Base64 digits, in %i";
  }
  // Otherwise the first odd group names the fault: either a lone trailing digit, or a pad at padAt
  // in the wrong place.
  if (d.oddGroups[0].appended) return "damaged: the block ends with a lone Base64 digit, in %i";
  a.number = r.blockAt + d.oddGroups[0].padAt;
  return "damaged: the \"=\" at byte %n stands in the first or second place of a group of four, in %i";
}

// Each begins with its reason word (listed in messages.h).
const char* FailurePattern(const ExtractReport& r, MessageArgs& a) {
  switch (r.result) {
    case ExtractResult::kInputUnreadable:
    case ExtractResult::kReadFailed:
      return "input: %E: cannot read %i";
    case ExtractResult::kNoStartMarker:
      // An empty input is named as such, so the missing marker is not taken for a wrong tag.
      return r.inputSize == 0 ? "no-block: no %s in %i, which is empty" : "no-block: no %s in %i";
    case ExtractResult::kNeedsSeekable:
      a.number = kHoldLimit;
      return "input: with \"*\" in the tag the block outgrew %n bytes while waiting for %s as written; "
             "read it from a file instead of %i";
    case ExtractResult::kNotWhole:
      return NotWholePattern(r, a);
    case ExtractResult::kNotInflated:
      a.what = InflateErrorText(r.inflateError);
      a.number = r.inflateErrorAt;
      return "damaged: %k at byte %n of the compressed stream decoded from the %s block of %i: nothing "
             "written";
    case ExtractResult::kDigestMismatch:
      // The digests before the name: a line cut to the installer's string
      // length loses the end of a long name, never a digit.
      return "digest: the decoded bytes have SHA-256 %d, not %x: nothing written from %i";
    case ExtractResult::kCannotCreate:
      return "output: %E: cannot write %o";
    case ExtractResult::kOutputReadOnly:
      return "output: %o is read-only: nothing replaced";
    case ExtractResult::kOutputInUse:
      return "in-use: %E: another program holds %o open, which keeps its old bytes";
    case ExtractResult::kWriteFailed:
      return "output: the write stopped short (%E): %o";
    case ExtractResult::kOutOfMemory:
      // Pointer size tells a 32-bit process apart, where exhausted address space is the likelier
      // cause.
      return sizeof(void*) == 4 ? "memory: out of memory: this 32-bit process has run out of address space"
                                : "memory: out of memory";
    case ExtractResult::kUsage:
      a.number = kMaxEachPairs;
      return "usage: from 1 to %n TAG OUTPUT pairs in one call";
    case ExtractResult::kWritten:
      break;
  }
  // kWritten and any other unmatched result give an empty pattern, and so an empty line.
  return "";
}

}  // namespace

size_t FormatLine(const char* pattern, const MessageArgs& args, HostChar* out, size_t capacity) {
  Line line{{out, capacity}};
  for (; *pattern != 0; ++pattern) {
    // A "%" at the pattern's very end is copied as a plain character, so the terminator is never
    // skipped.
    if (*pattern == '%' && pattern[1] != 0) {
      Field(line, *++pattern, args);
    } else {
      line.Put(HostChar(*pattern));
    }
  }
  return line.size;
}

size_t DescribeFailure(const ExtractOptions& options, const ExtractReport& report, HostText input,
                       HostText tag, HostText output, HostChar* out, size_t capacity) {
  MessageArgs args;
  args.input = input;
  args.tag = tag;
  args.output = output;
  args.systemError = report.systemError;
  args.digest = report.digest;
  args.expected = options.digest;
  // FailurePattern fills the remaining fields of `args` before FormatLine reads them, because
  // every argument is evaluated before the call runs.
  return FormatLine(FailurePattern(report, args), args, out, capacity);
}

// kNone and any other unmatched kind give an empty text.
const char* DescribeForeign(Base64Foreign kind) {
  switch (kind) {
    case Base64Foreign::kMarkup:
      return "markup (\"<\" or \">\")";
    case Base64Foreign::kComment:
      return "an XML comment (\"<!--\")";
    case Base64Foreign::kCdata:
      return "a CDATA section (\"<![CDATA[\")";
    case Base64Foreign::kEntity:
      return "an entity (\"&\")";
    case Base64Foreign::kNonAscii:
      return "a byte outside ASCII";
    case Base64Foreign::kOther:
      return "a character that is not Base64";
    case Base64Foreign::kNone:
      break;
  }
  return "";
}

}  // namespace oxtarn
