// oxtarn check: what the plug-in would do with an input, through the same
// engine, writing nothing: where the block is, what it decodes to, and where
// the tolerant rules give a result an author may not expect.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "engine_words.h"
#include "plugin/engine.h"
#include "plugin/extract.h"

namespace oxtarn::tool {
namespace {

// What check's exit code says.
constexpr int kCheckClean = 0;     // the block is there, without warnings
constexpr int kCheckWarnings = 1;  // the block is there, with warnings
constexpr int kCheckNoBlock = 2;   // no block, or the input cannot be read

constexpr char kUsage[] = "usage: oxtarn check INPUT TAG";

constexpr char kHelp[] =
    "usage: oxtarn check INPUT TAG\n"
    "\n"
    "Says what the plug-in would do with INPUT (\"-\": standard input) and TAG,\n"
    "writing nothing: where the block is (byte offsets from 0), how many bytes it\n"
    "decodes to and how many it skips, the SHA-256 of the decoded bytes, and\n"
    "warnings where the tolerant rules give a result an author may not expect:\n"
    "  - no </TAG>: the block runs to the end of the input;\n"
    "  - an \"=\" followed by more Base64: decoding stops at the \"=\";\n"
    "  - an \"=\" in the first or second place of a group of four, or a lone digit\n"
    "    at the end: the group turns into bytes such as 0xFF;\n"
    "  - a \"*\" in the tag: the part before it is a prefix the cut passes first.\n"
    "oxtarn::Extract refuses all but the last of these unless given /LENIENT.\n"
    "\n"
    "Exits 0 when the block is found without warnings, 1 with warnings, 2 when\n"
    "there is no block (or the input cannot be read).\n";

std::string Quote(ByteView bytes) {
  return "\"" + std::string(reinterpret_cast<const char*>(bytes.data), bytes.size) + "\"";
}

std::string Where(uint64_t at) { return at == kNoPosition ? "not found" : "at byte " + Number(at); }

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (!out.empty()) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

void Warn(const std::string& text) { std::printf("warning: %s\n", text.c_str()); }

// Finds the first occurrence of a text in bytes that arrive in pieces,
// keeping the needle's length less one at each piece's end.
struct StreamFind {
  std::string needle;
  std::string carry;
  uint64_t carryAt = 0;
  uint64_t foundAt = kNoPosition;

  // `accept` may turn a match down by the byte after it (0 at the end).
  void Feed(const uint8_t* bytes, size_t size, uint64_t at, bool (*accept)(char next) = nullptr) {
    if (foundAt != kNoPosition) return;
    if (carry.empty()) carryAt = at;
    carry.append(reinterpret_cast<const char*>(bytes), size);
    for (size_t from = 0;; ++from) {
      from = carry.find(needle, from);
      if (from == std::string::npos) break;
      const size_t after = from + needle.size();
      if (accept != nullptr && after >= carry.size()) break;  // wait for the next byte
      if (accept == nullptr || accept(carry[after])) {
        foundAt = carryAt + from;
        return;
      }
    }
    const size_t keep = needle.size() < carry.size() ? needle.size() : carry.size();
    carryAt += carry.size() - keep;
    carry.erase(0, carry.size() - keep);
  }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What check looks for besides the engine's own report: a start tag written
// with attributes, and CDATA inside the block, whose letters decode as data.
struct Observer {
  StreamFind tagWithAttributes;
  StreamFind cdata;

  static void See(void* context, const uint8_t* bytes, size_t size, uint64_t at, bool inBlock) {
    auto& self = *static_cast<Observer*>(context);
    if (inBlock) {
      self.cdata.Feed(bytes, size, at);
    } else {
      self.tagWithAttributes.Feed(bytes, size, at, IsSpace);
    }
  }
};

std::string OddGroupWarning(const ExtractReport& r, const Base64OddGroup& odd) {
  const std::string bytes = Hex(odd.bytes, odd.count);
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
  const Base64Stream& d = r.decoder;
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
  if (d.stopped && d.digitsNotDecoded > 0) {
    ++warnings;
    const bool one = d.digitsNotDecoded == 1;
    Warn("the \"=\" at byte " + Number(r.blockAt + d.stopPadAt) +
         " ends decoding: " + Number(d.digitsNotDecoded) +
         (one ? " Base64 digit after it is" : " Base64 digits after it are") + " not decoded");
  }
  return warnings;
}

int Check(const std::string& input, const std::string& tag) {
  ExtractOptions options;
  options.dryRun = true;
  options.readToEnd = true;
  options.checkDigest = true;  // against zeros: only the digest itself is wanted
  Observer observer;
  observer.tagWithAttributes.needle = "<" + tag;
  observer.cdata.needle = "<![CDATA[";
  options.observe = Observer::See;
  options.observeContext = &observer;
  ExtractReport r;
  ExtractStream(AsHost(CoreInputName(input)), AsHost(tag), HostText(), options, r);
  ByteBuffer start, end;
  if (!BuildMarkers(AsHost(tag), start, end)) r.result = ExtractResult::kOutOfMemory;
  switch (r.result) {
    case ExtractResult::kWritten:
    case ExtractResult::kNoStartMarker:
    case ExtractResult::kDigestMismatch:
      break;
    default:
      std::fprintf(stderr, "oxtarn: %s\n", DescribeFailure(options, r, input, tag, "").c_str());
      return kCheckNoBlock;
  }
  std::printf("input:        %s, %s\n", ShownInput(input).c_str(), Bytes(r.inputSize).c_str());
  std::printf("start marker: %s %s\n", Quote(start.view()).c_str(), Where(r.startAt).c_str());
  if (r.result == ExtractResult::kNoStartMarker) {
    std::printf("no block: the plug-in writes nothing\n");
    if (observer.tagWithAttributes.foundAt != kNoPosition) {
      std::printf(
          "note: the start tag at byte %s has attributes; the plug-in looks for a bare %s: put the "
          "block in an element of its own, <%s>...</%s>, without attributes\n",
          Number(observer.tagWithAttributes.foundAt).c_str(), Quote(start.view()).c_str(), tag.c_str(),
          tag.c_str());
    }
    return kCheckNoBlock;
  }
  if (r.blockSize == 0) {
    std::printf("block:        empty, at byte %s\n", Number(r.blockAt).c_str());
  } else {
    std::printf("block:        bytes %s to %s, %s\n", Number(r.blockAt).c_str(),
                Number(r.blockAt + r.blockSize - 1).c_str(), Bytes(r.blockSize).c_str());
  }
  std::printf("end marker:   %s %s\n", Quote(end.view()).c_str(),
              Where(r.endFound ? r.blockAt + r.blockSize : kNoPosition).c_str());
  std::printf("decoded:      %s\n", Bytes(r.decoder.produced).c_str());
  std::printf("sha256:       %s\n", HexDigest(r.digest).c_str());
  std::printf("skipped:      %s outside Base64\n", Bytes(r.blockSize - r.decoder.symbols).c_str());
  int warnings = PrintWarnings(r, start.view(), end.view());
  if (observer.cdata.foundAt != kNoPosition) {
    ++warnings;
    Warn(
        "the block holds \"<![CDATA[\" at byte " + Number(observer.cdata.foundAt) +
        ": its letters C, D, A, T, A are decoded as Base64 digits; write the Base64 without a CDATA section");
  }
  return warnings == 0 ? kCheckClean : kCheckWarnings;
}

}  // namespace

int RunCheck(const Arguments& args) {
  std::vector<std::string> values;
  const int stop = ParsePositional(args, "check", kUsage, kHelp, 2, values);
  if (stop >= 0) return stop;
  return Check(values[0], values[1]);
}

}  // namespace oxtarn::tool
