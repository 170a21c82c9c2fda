/*
 * Renders failure lines from patterns: FormatLine copies a pattern's characters and expands each
 * %-field through Field into a Line, which drops whatever overflows the caller's buffer.
 * DescribeFailure fills MessageArgs from the report and options and picks the pattern for the
 * report's result. For a block that is not whole it first writes the shared kNotWhole head, then
 * continues in the same buffer.
 */
#include "plugin/messages.h"

#include "fileio/fileio.h"

namespace oxtarn {
namespace {

// Appends to a fixed buffer, dropping what does not fit.
struct Line {
  HostChar* out;
  size_t capacity;
  size_t size = 0;

  void Put(HostChar c) {
    if (size < capacity) out[size++] = c;
  }
  void Add(const char* ascii) {
    while (*ascii != 0) Put(HostChar(*ascii++));
  }
  void Add(HostText text) {
    for (HostChar c : text) Put(c);
  }
  void Quoted(HostText text) {
    Put('"');
    Add(text);
    Put('"');
  }
  void Marker(bool closing, HostText tag) {
    Add("\"<");
    if (closing) Put('/');
    Add(tag);
    Add(">\"");
  }
  // By subtraction of powers of ten: a 64-bit division would pull the
  // compiler's helper into the 32-bit plug-in.
  void Number(uint64_t n) {
    // Collects 1, 10, 100 and so on up to the largest power not above n, at most 20 of them, then
    // counts how often each subtracts: 305 gives powers 1, 10, 100 and digits 3, 0, 5; 0 gives
    // "0".
    uint64_t powers[20];
    size_t count = 0;
    for (uint64_t power = 1;; power *= 10) {
      powers[count++] = power;
      if (count == 20 || power * 10 > n) break;
    }
    while (count > 0) {
      const uint64_t power = powers[--count];
      char digit = '0';
      for (; n >= power; n -= power) ++digit;
      Put(HostChar(digit));
    }
  }
  void Hex(const uint8_t* bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Always 32 bytes, written as 64 lowercase hex digits, high nibble first.
    for (size_t i = 0; i < 32; ++i) {
      Put(HostChar(kDigits[bytes[i] >> 4]));
      Put(HostChar(kDigits[bytes[i] & 15]));
    }
  }
  void SystemError(uint32_t code) {
    // The system's text goes straight into the buffer's free tail; when no room is left or no text
    // comes back, "error " and the code in decimal are written instead.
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
  // Standard input is tested first so that it reads as words, not a quoted name; a letter not
  // listed here is written as itself, so "%%" gives "%".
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
  } else if (field == 'E') {
    line.SystemError(a.systemError);
  } else {
    line.Put(HostChar(field));
  }
}

// Every line for a block that strict extraction refuses begins so.
constexpr char kNotWhole[] = "the block in %i is not whole: ";

// The rest of that line, and the byte it names.
const char* NotWholePattern(const ExtractReport& r, uint64_t& at) {
  const Base64Stream& d = r.decoder;
  // Tried in order: no end marker, then a pad that stopped decoding with digits after it, then the
  // first odd group, a lone trailing digit or an early pad; `at` is set only for the two pad
  // cases, as the block's offset plus the offset within it.
  if (!r.endFound) return "no %e after %s";
  if (d.stopped && d.digitsNotDecoded > 0) {
    at = r.blockAt + d.stopPadAt;
    return "the \"=\" at byte %n ends decoding before more Base64 digits";
  }
  if (d.oddGroups[0].appended) return "it ends with a lone Base64 digit";
  at = r.blockAt + d.oddGroups[0].padAt;
  return "the \"=\" at byte %n stands in the first or second place of a group of four";
}

const char* FailurePattern(const ExtractReport& r, uint64_t& number) {
  switch (r.result) {
    case ExtractResult::kInputUnreadable:
    case ExtractResult::kReadFailed:
      return "cannot read %i: %E";
    case ExtractResult::kNoStartMarker:
      return r.inputSize == 0 ? "%i is empty: no %s in it" : "no %s in %i";
    case ExtractResult::kNeedsSeekable:
      // Here %n names the hold limit, not a byte position.
      number = kHoldLimit;
      return "cannot extract %s from %i: with \"*\" in the tag the block waits for the start marker as "
             "written, "
             "and it outgrew %n bytes (read it from a file instead)";
    case ExtractResult::kNotWhole:
      return NotWholePattern(r, number);
    case ExtractResult::kDigestMismatch:
      return "the SHA-256 of the bytes decoded from %i is %d, not %x: nothing written";
    case ExtractResult::kCannotCreate:
      return "cannot write %o: %E";
    case ExtractResult::kWriteFailed:
      return "cannot write %o: the write stopped short: %E";
    case ExtractResult::kOutOfMemory:
      return sizeof(void*) == 4 ? "out of memory: this 32-bit process has run out of address space"
                                : "out of memory";
    case ExtractResult::kWritten:
      break;
  }
  return "";
}

}  // namespace

size_t FormatLine(const char* pattern, const MessageArgs& args, HostChar* out, size_t capacity) {
  Line line{out, capacity};
  for (; *pattern != 0; ++pattern) {
    // A "%" that ends the pattern is written as itself.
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
  const char* pattern = FailurePattern(report, args.number);
  // Line stops at capacity, so head never exceeds it and capacity - head cannot wrap; the pattern
  // continues where the head ended.
  const size_t head =
      report.result == ExtractResult::kNotWhole ? FormatLine(kNotWhole, args, out, capacity) : 0;
  return head + FormatLine(pattern, args, out + head, capacity - head);
}

}  // namespace oxtarn
