// oxtarn extract and oxtarn check: the plug-in's extraction, and a report of
// what it would do, both through the core's own reading, cut and decoder.
#include "plugin/extract.h"

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "fileio/fileio.h"
#include "files.h"
#include "text/base64.h"
#include "text/find.h"
#include "text/markers.h"

namespace oxtarn::tool {
namespace {

constexpr char kExtractUsage[] = "usage: oxtarn extract INPUT TAG OUTPUT";
constexpr char kCheckUsage[] = "usage: oxtarn check INPUT TAG";

constexpr char kExtractHelp[] =
    "usage: oxtarn extract INPUT TAG OUTPUT\n"
    "\n"
    "Does what the plug-in does with the request |INPUT|TAG|OUTPUT|: decodes the\n"
    "Base64 between <TAG> and </TAG> in INPUT and writes the bytes as OUTPUT.\n"
    "INPUT \"-\" (or CON, as in the plug-in) reads standard input; OUTPUT \"-\"\n"
    "writes standard output. Nothing is written when INPUT holds no <TAG>.\n"
    "\n"
    "Exits 0 when the output was written; otherwise 1, with one line on standard\n"
    "error naming the file and the reason.\n";

constexpr char kCheckHelp[] =
    "usage: oxtarn check INPUT TAG\n"
    "\n"
    "Says what the plug-in would do with INPUT (\"-\": standard input) and TAG,\n"
    "writing nothing: where the block is (byte offsets from 0), how many bytes it\n"
    "decodes to and how many it skips, and warnings where the tolerant rules give\n"
    "a result an author may not expect:\n"
    "  - no </TAG>: the block runs to the end of the input;\n"
    "  - an \"=\" followed by more Base64: decoding stops at the \"=\";\n"
    "  - an \"=\" in the first or second place of a group of four, or a lone digit\n"
    "    at the end: the group turns into bytes such as 0xFF;\n"
    "  - a \"*\" in the tag: the part before it is a prefix the cut passes first.\n"
    "\n"
    "Exits 0 when the block is found without warnings, 1 with warnings, 2 when\n"
    "there is no block (or the input cannot be read).\n";

// Shown at most this many times each; then a count of the rest.
constexpr size_t kMaxOddGroupsShown = 3;

HostText AsHost(const std::string& text) { return HostText(text.data(), text.size()); }
std::string AsString(ByteView bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
}
std::string Number(size_t n) { return std::to_string(n); }
std::string Bytes(size_t n) { return Number(n) + (n == 1 ? " byte" : " bytes"); }

// The plug-in reads standard input for CON in any letter case; "-" says the
// same on a command line.
std::string CoreInputName(const std::string& name) { return IsDash(name) ? "CON" : name; }
bool IsStandardInput(const std::string& name) {
  static constexpr AsciiLiteral<char, 4> kConsole("CON");
  return IsDash(name) || SameTextAscii(AsHost(name), kConsole.view());
}
std::string ShownInput(const std::string& name) {
  return IsStandardInput(name) ? "standard input" : "\"" + name + "\"";
}

// Positional arguments; "--" ends the options, of which there are none but help.
// Returns -1 to go on, or the exit code to stop with.
int ParsePositional(const Arguments& args, const char* command, const char* usage, const char* help,
                    size_t count, std::vector<std::string>& values) {
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && IsHelp(arg)) {
      std::fputs(help, stdout);
      return kExitOk;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return UsageError(command, "unknown option " + arg, usage);
    } else {
      values.push_back(arg);
    }
  }
  if (values.size() != count) {
    return UsageError(command, "expects " + Number(count) + " arguments, got " + Number(values.size()),
                      usage);
  }
  for (const std::string& value : values) {
    if (value.find('|') != std::string::npos) {
      return UsageError(command, "a request cannot carry \"|\" (in \"" + value + "\")", usage);
    }
  }
  return -1;
}

// Reads the input as the plug-in does. When that gives nothing, finds out why:
// an empty input reads as one without a block (true, `content` empty), any
// other failure is reported (false).
bool ReadInput(const std::string& name, ByteBuffer& content) {
  ReadFileToString(AsHost(CoreInputName(name)), content);
  if (!content.empty() || IsStandardInput(name)) return true;
  bool empty = false;
  const std::string reason = ProbeUnreadable(name, empty);
  if (empty) return true;
  std::fprintf(stderr, "oxtarn: cannot read %s: %s\n", ShownInput(name).c_str(), reason.c_str());
  return false;
}

// The plug-in's cut of one input: where the start marker stands as written
// (kNotFound: the plug-in stops there), the block, and its decoded bytes.
struct Cut {
  ByteBuffer startMarker, endMarker;
  size_t startAt = kNotFound;
  ByteView block;
  bool endFound = false;
  std::vector<uint8_t> decoded;
};

bool CutAndDecode(const ByteBuffer& content, const std::string& tag, Cut& cut) {
  if (!BuildMarkers(AsHost(tag), cut.startMarker, cut.endMarker)) return false;
  cut.startAt = FindBytes(content.view(), cut.startMarker.view());
  if (cut.startAt == kNotFound) return true;
  cut.block = ExtractBetween(content.view(), cut.startMarker.view(), cut.endMarker.view());
  const ByteView after = content.view().Tail(static_cast<size_t>(cut.block.end() - content.data()));
  const ByteView end = cut.endMarker.view();
  cut.endFound = after.size >= end.size && FindBytes(after.Head(end.size), end) == 0;
  cut.decoded.resize(cut.block.size);
  cut.decoded.resize(DecodeBase64(cut.block.data, cut.block.size, cut.decoded.data()));
  return true;
}

int ReportOutOfMemory() {
  std::fputs("oxtarn: out of memory\n", stderr);
  return kExitFailed;
}

int ExtractToStandardOutput(const std::string& input, const std::string& tag) {
  ByteBuffer content;
  if (!ReadInput(input, content)) return kExitFailed;
  Cut cut;
  if (!CutAndDecode(content, tag, cut)) return ReportOutOfMemory();
  if (cut.startAt == kNotFound) {
    std::fprintf(stderr, "oxtarn: no \"<%s>\" in %s\n", tag.c_str(), ShownInput(input).c_str());
    return kExitFailed;
  }
  std::string reason;
  const std::string bytes(cut.decoded.begin(), cut.decoded.end());
  if (!WriteWhole("-", bytes, false, reason)) {
    std::fprintf(stderr, "oxtarn: cannot write standard output: %s\n", reason.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

int ReportWriteFailure(const std::string& output, bool stoppedShort) {
  std::string reason;
  switch (ProbeWritable(output, reason)) {
    case WriteProbe::kRefused:
      break;
    case WriteProbe::kCreatable:
    case WriteProbe::kWritable:
      reason = stoppedShort ? "the write stopped short (disk full, or a file size limit)"
                            : "the file could not be created";
      break;
  }
  std::fprintf(stderr, "oxtarn: cannot write \"%s\": %s\n", output.c_str(), reason.c_str());
  return kExitFailed;
}

// --- check: the decoder's groups, followed to find what changes the result ---

enum class Digit { kValue, kPad, kSkipped };

Digit Classify(uint8_t b) {
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return Digit::kValue;
  if (b == '+' || b == '-' || b == '/' || b == '_') return Digit::kValue;
  return b == '=' ? Digit::kPad : Digit::kSkipped;
}

struct Slot {
  bool pad = false;
  bool appended = false;  // a pad the decoder adds to complete the digit count
  size_t at = 0;          // offset in the block
};

// A group with a pad in its first or second place: it still yields bytes.
struct OddGroup {
  Slot pad;
  int place = 0;  // 0 or 1
  size_t outputFrom = 0, outputCount = 0;
};

struct GroupScan {
  size_t skipped = 0;
  std::vector<OddGroup> oddGroups;
  bool stopped = false;  // a pad in the third or fourth place ended decoding
  Slot stopPad;
  size_t digitsNotDecoded = 0;
  size_t output = 0;  // bytes the groups yield
};

// Follows the decoder's rules over the block: values fill groups of four; a
// group yields one byte, a second unless its third place is a pad, a third
// unless its fourth is; such a pad ends decoding. At the end, pads complete
// the digit count to a multiple of four, and a group they do not fill is
// dropped.
GroupScan ScanGroups(ByteView block) {
  GroupScan scan;
  Slot slots[4];
  int filled = 0;
  unsigned digitsMod4 = 0;
  size_t& output = scan.output;
  // False when the group ends decoding.
  auto group = [&]() {
    const int yields = 1 + (slots[2].pad ? 0 : 1) + (slots[2].pad || slots[3].pad ? 0 : 1);
    if (slots[0].pad || slots[1].pad) {
      const int place = slots[0].pad ? 0 : 1;
      scan.oddGroups.push_back(OddGroup{slots[place], place, output, static_cast<size_t>(yields)});
    }
    output += static_cast<size_t>(yields);
    if (!slots[2].pad && !slots[3].pad) return true;
    const int place = slots[2].pad ? 2 : 3;
    scan.stopped = true;
    scan.stopPad = slots[place];
    for (int later = place + 1; later < 4; ++later) {
      if (!slots[later].pad) ++scan.digitsNotDecoded;
    }
    return false;
  };
  for (size_t i = 0; i < block.size; ++i) {
    const Digit kind = Classify(block[i]);
    if (kind == Digit::kSkipped) {
      ++scan.skipped;
      continue;
    }
    if (kind == Digit::kValue) digitsMod4 = (digitsMod4 + 1) & 3;
    slots[filled++] = Slot{kind == Digit::kPad, false, i};
    if (filled < 4) continue;
    filled = 0;
    if (!group()) {
      for (size_t j = i + 1; j < block.size; ++j) {
        const Digit rest = Classify(block[j]);
        if (rest == Digit::kValue) ++scan.digitsNotDecoded;
        if (rest == Digit::kSkipped) ++scan.skipped;
      }
      return scan;
    }
  }
  const int appended = static_cast<int>((4 - digitsMod4) & 3);
  if (filled > 0 && filled + appended >= 4) {
    while (filled < 4) slots[filled++] = Slot{true, true, block.size};
    group();
  }
  return scan;
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string Quote(ByteView bytes) { return "\"" + AsString(bytes) + "\""; }

std::string Where(size_t at) { return at == kNotFound ? "not found" : "at byte " + Number(at); }

void Warn(const std::string& text) { std::printf("warning: %s\n", text.c_str()); }

int Check(const std::string& input, const std::string& tag) {
  ByteBuffer content;
  if (!ReadInput(input, content)) return kExitUsage;
  Cut cut;
  if (!CutAndDecode(content, tag, cut)) return ReportOutOfMemory();

  std::printf("input:        %s, %s\n", ShownInput(input).c_str(), Bytes(content.size()).c_str());
  std::printf("start marker: %s %s\n", Quote(cut.startMarker.view()).c_str(), Where(cut.startAt).c_str());
  if (cut.startAt == kNotFound) {
    std::printf("no block: the plug-in writes nothing\n");
    return kExitUsage;
  }
  const size_t blockAt = static_cast<size_t>(cut.block.data - content.data());
  if (cut.block.empty()) {
    std::printf("block:        empty, at byte %s\n", Number(blockAt).c_str());
  } else {
    std::printf("block:        bytes %s to %s, %s\n", Number(blockAt).c_str(),
                Number(blockAt + cut.block.size - 1).c_str(), Bytes(cut.block.size).c_str());
  }
  const size_t blockEnd = blockAt + cut.block.size;
  std::printf("end marker:   %s %s\n", Quote(cut.endMarker.view()).c_str(),
              Where(cut.endFound ? blockEnd : kNotFound).c_str());
  const GroupScan scan = ScanGroups(cut.block);
  if (scan.output != cut.decoded.size()) {
    // The warnings below would point at the wrong bytes.
    std::fprintf(stderr, "oxtarn: internal error: the group scan counts %s, the decoder %s\n",
                 Bytes(scan.output).c_str(), Bytes(cut.decoded.size()).c_str());
  }
  std::printf("decoded:      %s\n", Bytes(cut.decoded.size()).c_str());
  std::printf("skipped:      %s outside Base64\n", Bytes(scan.skipped).c_str());

  int warnings = 0;
  const ByteView start = cut.startMarker.view();
  const size_t star = FindElement(start, uint8_t('*'));
  if (star != kNotFound) {
    ++warnings;
    const ByteView prefix = start.Head(star), rest = start.Tail(star + 1);
    const size_t prefixAt = FindBytes(content.view(), prefix);
    const size_t after = prefixAt == kNotFound ? 0 : prefixAt + prefix.size;
    const size_t restFound = FindBytes(content.view().Tail(after), rest);
    const size_t restAt = restFound == kNotFound ? kNotFound : after + restFound;
    Warn("the tag holds \"*\": the cut first passes the prefix " + Quote(prefix) + " (" +
         (prefix.empty() ? std::string("empty, nothing passed") : Where(prefixAt)) + "), then looks for " +
         Quote(rest) + " (" + (rest.empty() ? std::string("empty, nothing cut") : Where(restAt)) +
         "), not for " + Quote(start) + " as written");
  }
  if (!cut.endFound) {
    ++warnings;
    Warn("no " + Quote(cut.endMarker.view()) + " after the start: the block runs to the end of the input");
  }
  for (size_t i = 0; i < scan.oddGroups.size() && i < kMaxOddGroupsShown; ++i) {
    ++warnings;
    const OddGroup& odd = scan.oddGroups[i];
    const std::string bytes = Hex(cut.decoded, odd.outputFrom, odd.outputCount);
    const std::string output =
        "output byte" + std::string(odd.outputCount > 1 ? "s " : " ") + Number(odd.outputFrom) +
        (odd.outputCount > 1 ? "-" + Number(odd.outputFrom + odd.outputCount - 1) : "");
    if (odd.pad.appended) {
      Warn("the block ends with a lone Base64 digit: completed with \"=\", it decodes to " + bytes + " (" +
           output + "), a byte that was never encoded");
    } else {
      Warn("the \"=\" at byte " + Number(blockAt + odd.pad.at) + " is in the " +
           (odd.place == 0 ? "first" : "second") + " place of a group of four, which decodes to " + bytes +
           " (" + output + ")");
    }
  }
  if (scan.oddGroups.size() > kMaxOddGroupsShown) {
    ++warnings;
    const size_t more = scan.oddGroups.size() - kMaxOddGroupsShown;
    Warn(Number(more) + (more == 1 ? " more group" : " more groups") +
         " with \"=\" in the first or second place");
  }
  if (scan.stopped && scan.digitsNotDecoded > 0) {
    ++warnings;
    const bool one = scan.digitsNotDecoded == 1;
    Warn("the \"=\" at byte " + Number(blockAt + scan.stopPad.at) +
         " ends decoding: " + Number(scan.digitsNotDecoded) +
         (one ? " Base64 digit after it is" : " Base64 digits after it are") + " not decoded");
  }
  return warnings == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int RunExtract(const Arguments& args) {
  std::vector<std::string> values;
  const int stop = ParsePositional(args, "extract", kExtractUsage, kExtractHelp, 3, values);
  if (stop >= 0) return stop;
  const std::string &input = values[0], &tag = values[1], &output = values[2];
  if (IsDash(output)) return ExtractToStandardOutput(input, tag);

  switch (ExtractToFile(AsHost(CoreInputName(input)), AsHost(tag), AsHost(output))) {
    case ExtractResult::kWritten: {
      // Empty decoded data counts as written even when the output could not
      // be created (nothing asked, nothing written): make sure it is there.
      std::string reason;
      if (ProbeWritable(output, reason) != WriteProbe::kWritable) return ReportWriteFailure(output, false);
      return kExitOk;
    }
    case ExtractResult::kNoInput: {
      if (IsStandardInput(input)) {
        std::fprintf(stderr, "oxtarn: standard input is empty: no \"<%s>\" in it\n", tag.c_str());
      } else {
        bool empty = false;
        const std::string reason = ProbeUnreadable(input, empty);
        if (empty) {
          std::fprintf(stderr, "oxtarn: \"%s\" is empty: no \"<%s>\" in it\n", input.c_str(), tag.c_str());
        } else {
          std::fprintf(stderr, "oxtarn: cannot read \"%s\": %s\n", input.c_str(), reason.c_str());
        }
      }
      return kExitFailed;
    }
    case ExtractResult::kNoStartMarker:
      std::fprintf(stderr, "oxtarn: no \"<%s>\" in %s\n", tag.c_str(), ShownInput(input).c_str());
      return kExitFailed;
    case ExtractResult::kWriteFailed:
      return ReportWriteFailure(output, true);
    case ExtractResult::kOutOfMemory:
      break;
  }
  return ReportOutOfMemory();
}

int RunCheck(const Arguments& args) {
  std::vector<std::string> values;
  const int stop = ParsePositional(args, "check", kCheckUsage, kCheckHelp, 2, values);
  if (stop >= 0) return stop;
  return Check(values[0], values[1]);
}

}  // namespace oxtarn::tool
