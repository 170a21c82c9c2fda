#include "plugin/messages.h"

#include "fileio/fileio.h"

namespace oxtarn {
namespace {

bool IsConsole(HostText name) {
  static constexpr AsciiLiteral<HostChar, 4> kConsole("CON");
  return SameTextAscii(name, kConsole.view());
}

LineWriter& Input(LineWriter& line, HostText input) {
  return IsConsole(input) ? line.Add("standard input") : line.Quoted(input);
}

LineWriter& StartMarker(LineWriter& line, HostText tag) { return line.Add("\"<").Add(tag).Add(">\""); }

void NotWhole(LineWriter& line, const ExtractReport& r, HostText input, HostText tag) {
  line.Add("the block in ");
  Input(line, input).Add(" is not whole: ");
  const Base64Stream& d = r.decoder;
  if (!r.endFound) {
    line.Add("no \"</").Add(tag).Add(">\" after ");
    StartMarker(line, tag);
  } else if (d.stopped && d.digitsNotDecoded > 0) {
    line.Add("the \"=\" at byte ").Number(r.blockAt + d.stopPadAt).Add(" ends decoding before more Base64 digits");
  } else if (d.oddGroups[0].appended) {
    line.Add("it ends with a lone Base64 digit");
  } else {
    line.Add("the \"=\" at byte ").Number(r.blockAt + d.oddGroups[0].padAt);
    line.Add(" stands in the first or second place of a group of four");
  }
}

}  // namespace

LineWriter& LineWriter::Add(const char* ascii) {
  while (*ascii != 0) Put(HostChar(*ascii++));
  return *this;
}

LineWriter& LineWriter::Add(HostText text) {
  for (HostChar c : text) Put(c);
  return *this;
}

LineWriter& LineWriter::Quoted(HostText text) { return Add("\"").Add(text).Add("\""); }

// By subtraction of powers of ten: a 64-bit division would pull the
// compiler's helper, and its unwind tables, into the 32-bit plug-in.
LineWriter& LineWriter::Number(uint64_t n) {
  constexpr uint64_t kLargestPower = 10000000000000000000u;
  uint64_t powers[20];
  size_t count = 0;
  for (uint64_t power = 1;; power *= 10) {
    powers[count++] = power;
    if (power == kLargestPower || power * 10 > n) break;
  }
  while (count > 0) {
    const uint64_t power = powers[--count];
    char digit = '0';
    while (n >= power) {
      n -= power;
      ++digit;
    }
    Put(HostChar(digit));
  }
  return *this;
}

LineWriter& LineWriter::Hex(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    Put(HostChar(kDigits[bytes[i] >> 4]));
    Put(HostChar(kDigits[bytes[i] & 15]));
  }
  return *this;
}

LineWriter& LineWriter::SystemError(uint32_t code) {
  if (size_ < capacity_) {
    const size_t n = SystemErrorText(code, out_ + size_, capacity_ - size_);
    if (n > 0) {
      size_ += n;
      return *this;
    }
  }
  return Add("error ").Number(code);
}

size_t DescribeFailure(const ExtractOptions& options, const ExtractReport& r, HostText input, HostText tag,
                       HostText output, HostChar* out, size_t capacity) {
  LineWriter line(out, capacity);
  switch (r.result) {
    case ExtractResult::kWritten:
      break;
    case ExtractResult::kInputUnreadable:
    case ExtractResult::kReadFailed:
      Input(line.Add("cannot read "), input).Add(": ").SystemError(r.systemError);
      break;
    case ExtractResult::kInputTooLarge:
      Input(line.Add("cannot read "), input).Add(": it ran past ").Number(kMaxStreamInput);
      line.Add(" bytes, the limit for standard input that is not a file");
      break;
    case ExtractResult::kNoStartMarker:
      if (r.inputSize == 0) {
        Input(line, input).Add(" is empty: no ");
        StartMarker(line, tag).Add(" in it");
      } else {
        StartMarker(line.Add("no "), tag).Add(" in ");
        Input(line, input);
      }
      break;
    case ExtractResult::kNeedsSeekable:
      StartMarker(line.Add("cannot extract "), tag).Add(" from ");
      Input(line, input).Add(": with \"*\" in the tag the block waits for the start marker as written, and it outgrew ");
      line.Number(kHoldLimit).Add(" bytes (read it from a file instead)");
      break;
    case ExtractResult::kNotWhole:
      NotWhole(line, r, input, tag);
      break;
    case ExtractResult::kDigestMismatch:
      Input(line.Add("the SHA-256 of the bytes decoded from "), input).Add(" is ").Hex(r.digest, 32);
      line.Add(", not ").Hex(options.digest, 32).Add(": nothing written");
      break;
    case ExtractResult::kCannotCreate:
      line.Add("cannot write ").Quoted(output).Add(": ").SystemError(r.systemError);
      break;
    case ExtractResult::kWriteFailed:
      line.Add("cannot write ").Quoted(output).Add(": the write stopped short: ").SystemError(r.systemError);
      break;
    case ExtractResult::kOutOfMemory:
      line.Add(sizeof(void*) == 4 ? "out of memory: this 32-bit process has run out of address space"
                                  : "out of memory");
      break;
  }
  return line.size();
}

}  // namespace oxtarn
