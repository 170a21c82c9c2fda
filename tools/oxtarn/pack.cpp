// oxtarn pack: a file as a tagged Base64 block, in the layout the plug-in
// reads back byte for byte. The file is read and written piece by piece, so a
// payload of any size packs in the same little memory.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "digest_hex.h"
#include "files.h"
#include "text/sha256.h"
#include "text/utf16_input.h"

namespace oxtarn::tool {
namespace {

constexpr char kUsage[] =
    "usage: oxtarn pack [-t TAG]... [--gzip] [--url-safe] [-w N] [--lf] "
    "[--into TEXT_FILE [--before TEXT] | --append TEXT_FILE] [-o OUT] [-q] [FILE...]";

constexpr char kHelp[] =
    "usage: oxtarn pack [-t TAG] [--gzip] [--url-safe] [-w N] [--lf]\n"
    "                   [--into TEXT_FILE [--before TEXT] | --append TEXT_FILE]\n"
    "                   [-o OUT] [-q] [FILE]\n"
    "       oxtarn pack --into TEXT_FILE [--before TEXT] -t TAG -t TAG... [options]\n"
    "                   FILE FILE...\n"
    "\n"
    "Writes FILE (\"-\" or none: standard input) as a block the plug-in extracts:\n"
    "  <TAG>\n"
    "  the Base64 of FILE, in lines of N digits\n"
    "  </TAG>\n"
    "each line ended by CR LF (LF with --lf). The output goes to standard output\n"
    "unless -o names a file (\"-\": standard output). FILE is read piece by piece,\n"
    "so its size does not matter to the memory used.\n"
    "\n"
    "A file written (OUT, or TEXT_FILE in place) is first written under a new\n"
    "name beside it and takes its place only when complete: after any failure it\n"
    "is as it was, and nothing partial is left.\n"
    "\n"
    "  -t, --tag TAG  the block's tag (default: data); not empty, and without\n"
    "                 | < > * or control characters; a warning when it is not\n"
    "                 an XML name (the block is then not well-formed XML)\n"
    "  --gzip         the block holds FILE compressed (a gzip stream, zlib's best\n"
    "                 level), for extract --inflate; the sha256 line and a size\n"
    "                 line (\"size: N bytes\") are still of FILE itself, the file\n"
    "                 as it will be installed\n"
    "  --url-safe     the URL-safe alphabet (- and _ for + and /)\n"
    "  -w, --width, --wrap N\n"
    "                 digits per line (default 76; 0: all digits on one line)\n"
    "  --lf           end lines with LF instead of CR LF\n"
    "  --into TEXT_FILE\n"
    "                 put the block into TEXT_FILE itself (\"-\": the text is read\n"
    "                 from standard input and written out with the block): at\n"
    "                 its end, after a line break when it does not end with LF,\n"
    "                 or with --before, before a text in it. The block's lines\n"
    "                 end as TEXT_FILE's first line does (CR LF when it has no\n"
    "                 line end) unless --lf is given. TEXT_FILE must not already\n"
    "                 hold <TAG>, since the plug-in cuts the first one. A UTF-16\n"
    "                 TEXT_FILE (with a byte order mark) is written back in\n"
    "                 UTF-16, its byte order and mark kept.\n"
    "  --before TEXT  with --into: put the block before the first TEXT in\n"
    "                 TEXT_FILE (such as \"</config>\"), starting a line of its\n"
    "                 own, indented one level deeper than TEXT's line (by a tab,\n"
    "                 or the file's smallest indent in spaces; two spaces when\n"
    "                 it has none). When only spaces and tabs\n"
    "                 come before TEXT on its line, the block goes before that\n"
    "                 line; otherwise the line is broken before TEXT. When\n"
    "                 TEXT_FILE does not hold TEXT, nothing is written. Without\n"
    "                 --before, an XML TEXT_FILE whose root element is closed at\n"
    "                 its end (\"</config>\" or \"<config/>\") is refused: the block\n"
    "                 would follow the root.\n"
    "  --append TEXT_FILE\n"
    "                 the same as --into TEXT_FILE without --before\n"
    "  -o, --output OUT\n"
    "                 write to OUT; with --into or --append, TEXT_FILE with the\n"
    "                 block goes to OUT and TEXT_FILE stays as it is\n"
    "  -q, --quiet    do not print the sha256 line\n"
    "  -h, --help     show this help\n"
    "\n"
    "A short option's value may follow it in the same word, as base64's does\n"
    "(-w0, -tdata); a long option's after \"=\" (--wrap=0). pack only encodes:\n"
    "oxtarn extract decodes.\n"
    "\n"
    "Once the block is written, prints \"sha256: HEX\" on standard error: the digest\n"
    "of FILE, which the block decodes to (for extract --sha256 and the installer's\n"
    "checked extraction).\n"
    "\n"
    "Several FILEs go into one text in one step: each FILE as a block of its\n"
    "own, tagged by the -t in the same place (the first -t for the first FILE, and\n"
    "so on), one after another where a single block would go (with --into or\n"
    "--append), or alone to OUT or standard output; the text is written once.\n"
    "Then one line \"sha256 TAG: HEX\" a block.\n";

constexpr char kDefaultTag[] = "data";
constexpr size_t kDefaultWidth = 76;
constexpr size_t kMaxWidth = 1u << 30;

// How much of FILE is read at a time: whole groups of three bytes, so that
// only the last piece can end in a part group.
constexpr size_t kChunkSize = 768 * 1024;

enum class Placement {
  kAlone,   // the block by itself
  kAtEnd,   // at the end of a text
  kBefore,  // before a given text in a text
};

struct PackOptions {
  std::string tag = kDefaultTag;
  bool urlSafe = false;
  size_t width = kDefaultWidth;
  bool lineFeedOnly = false;
  Placement placement = Placement::kAlone;
  std::string textOption;  // "--into" or "--append", when a text is named
  std::string textFile;
  bool haveBefore = false;
  std::string before;
  bool haveOutput = false;
  std::string output;
  std::string file;
  bool quiet = false;
  bool gzip = false;
  // Several FILEs packed into one text: each with the -t in its place.
  std::vector<std::string> tags, files;
};

// The first byte a tag may not hold, or 0. A "|" cannot travel in a request,
// "<" and ">" would end the marker early, and a "*" makes the plug-in pass a
// prefix first instead of looking for the marker as written.
char ForbiddenTagByte(const std::string& tag) {
  for (char c : tag) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '|' || c == '<' || c == '>' || c == '*' || b < 0x20 || b == 0x7F) return c;
  }
  return 0;
}

// Why `tag` cannot name a block, or "" when it can.
std::string TagProblem(const std::string& tag) {
  if (tag.empty()) return "the tag may not be empty";
  const char bad = ForbiddenTagByte(tag);
  if (bad == 0) return "";
  const std::string shown =
      static_cast<unsigned char>(bad) < 0x20 ? "a control character" : std::string("\"") + bad + "\"";
  return "the tag may not hold " + shown;
}

// An XML name: a letter, "_" or ":" first, then letters, digits, "-", ".",
// "_" and ":"; bytes outside ASCII are taken for letters.
bool IsXmlName(const std::string& tag) {
  for (size_t i = 0; i < tag.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(tag[i]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    const bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && !(i > 0 && later)) return false;
  }
  return !tag.empty();
}

bool ParseWidth(const std::string& text, size_t& width) {
  if (text.empty() || text.size() > 10) return false;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  if (value > kMaxWidth) return false;
  width = value;
  return true;
}

enum OptionId { kTag, kUrlSafe, kWidth, kLineFeed, kInto, kAppend, kBefore, kOutput, kQuiet, kGzip };

constexpr KnownOption kOptions[] = {
    {kTag, true, {"-t", "--tag"}},
    {kUrlSafe, false, {"--url-safe"}},
    {kWidth, true, {"-w", "--width", "--wrap"}},
    {kLineFeed, false, {"--lf"}},
    {kInto, true, {"--into"}},
    {kAppend, true, {"--append"}},
    {kBefore, true, {"--before"}},
    {kOutput, true, {"-o", "--output"}},
    {kQuiet, false, {"-q", "--quiet"}},
    {kGzip, false, {"--gzip"}},
};

// base64's options for decoding: pack only encodes.
constexpr RefusedOption kRefused[] = {
    {"-d", "pack only encodes: to decode, use oxtarn extract INPUT TAG OUTPUT"},
    {"--decode", "pack only encodes: to decode, use oxtarn extract INPUT TAG OUTPUT"},
    {"-D", "pack only encodes: to decode, use oxtarn extract INPUT TAG OUTPUT"},
    {"-i", "pack only encodes; extract --lenient skips what is not Base64"},
    {"--ignore-garbage", "pack only encodes; extract --lenient skips what is not Base64"},
};

constexpr CommandSyntax kSyntax{"pack",
                                kUsage,
                                kHelp,
                                kOptions,
                                sizeof kOptions / sizeof *kOptions,
                                kRefused,
                                sizeof kRefused / sizeof *kRefused};

// Applies one option; returns "" or what is wrong with it.
std::string ApplyOption(const GivenOption& option, PackOptions& options) {
  const std::string& value = option.value;
  switch (option.id) {
    case kTag:
      options.tag = value;
      options.tags.push_back(value);
      return TagProblem(value);
    case kWidth:
      return ParseWidth(value, options.width)
                 ? ""
                 : option.name + " needs a number of digits from 0 to 1073741824";
    case kInto:
    case kAppend:
      if (!options.textOption.empty())
        return options.textOption + " and " + option.name + " both name the text";
      options.textOption = option.id == kInto ? "--into" : "--append";
      options.textFile = value;
      return "";
    case kBefore:
      options.haveBefore = true;
      options.before = value;
      return value.empty() ? "--before needs a text to look for" : "";
    case kOutput:
      options.haveOutput = true;
      options.output = value;
      return "";
    case kUrlSafe:
      options.urlSafe = true;
      return "";
    case kLineFeed:
      options.lineFeedOnly = true;
      return "";
    case kGzip:
      options.gzip = true;
      return "";
    default:
      options.quiet = true;
      return "";
  }
}

// Several FILEs: one text of their blocks, or into a text, each with its own
// tag, none read from standard input; returns "" or the problem.
std::string SeveralFilesProblem(PackOptions& options, const std::vector<std::string>& files) {
  if (options.haveBefore && options.textOption != "--into") return "--before goes with --into";
  if (options.tags.size() != files.size()) return "each FILE takes its own -t TAG, in the same order";
  for (size_t i = 0; i < files.size(); ++i) {
    if (IsDash(files[i])) return "with several FILEs none can be standard input";
    for (size_t j = 0; j < i; ++j) {
      if (options.tags[j] == options.tags[i]) return "two FILEs have the tag \"" + options.tags[i] + "\"";
    }
  }
  options.files = files;
  options.file = files[0];
  options.tag = options.tags[0];
  options.placement = options.textOption.empty() ? Placement::kAlone
                      : options.haveBefore       ? Placement::kBefore
                                                 : Placement::kAtEnd;
  return "";
}

// Checks that the options go together; returns "" or the problem.
std::string CombinationProblem(PackOptions& options, const std::vector<std::string>& files) {
  if (files.size() > 1) return SeveralFilesProblem(options, files);
  options.file = files.empty() ? "-" : files[0];  // as base64 does: standard input
  if (options.haveBefore && options.textOption != "--into") return "--before goes with --into";
  if (!options.textOption.empty()) {
    options.placement = options.haveBefore ? Placement::kBefore : Placement::kAtEnd;
    if (IsDash(options.file) && IsDash(options.textFile)) {
      return "FILE and TEXT_FILE cannot both be standard input";
    }
  }
  return "";
}

// Parses the arguments into `options`; returns -1 to go on, or the exit code
// to stop with.
int ReadPackOptions(const Arguments& args, PackOptions& options) {
  std::vector<GivenOption> given;
  std::vector<std::string> files;
  const int stop = ParseArguments(args, kSyntax, given, files);
  if (stop >= 0) return stop;
  for (const GivenOption& option : given) {
    const std::string problem = ApplyOption(option, options);
    if (!problem.empty()) return UsageError("pack", problem, kUsage);
  }
  const std::string problem = CombinationProblem(options, files);
  if (!problem.empty()) return UsageError("pack", problem, kUsage);
  return -1;
}

// Base64 digits in lines of a fixed width, fed piece by piece: the lines run
// on across the pieces, so the text is the same however the input was cut.
// Every piece but the last is whole groups of three bytes.
class Base64Lines {
 public:
  Base64Lines(bool urlSafe, size_t width, std::string lineBreak, std::string indent)
      : alphabet_(urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
        width_(width),
        lineBreak_(std::move(lineBreak)),
        indent_(std::move(indent)) {}

  // Appends the lines of `size` more bytes to `out`; the last piece ends in
  // a padded group and ends its line.
  void Put(const char* data, size_t size, bool last, std::string& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const size_t groups = size / 3;
    digits_.resize(groups * 4);
    EncodeGroups(bytes, groups, &digits_[0]);
    PutDigits(digits_.data(), digits_.size(), out);
    if (!last) return;
    const size_t left = size - groups * 3;
    if (left > 0) {
      const unsigned char group[3] = {bytes[groups * 3], left > 1 ? bytes[groups * 3 + 1] : uint8_t{0}, 0};
      char digits[4];
      EncodeGroups(group, 1, digits);
      if (left == 1) digits[2] = '=';
      digits[3] = '=';
      PutDigits(digits, 4, out);
    }
    if (column_ != 0) out += lineBreak_;
    column_ = 0;
  }

 private:
  void EncodeGroups(const unsigned char* in, size_t groups, char* out) const {
    for (size_t g = 0; g < groups; ++g, in += 3, out += 4) {
      const uint32_t n = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | uint32_t{in[2]};
      out[0] = alphabet_[n >> 18];
      out[1] = alphabet_[(n >> 12) & 63];
      out[2] = alphabet_[(n >> 6) & 63];
      out[3] = alphabet_[n & 63];
    }
  }

  void PutDigits(const char* digits, size_t count, std::string& out) {
    if (column_ == 0 && count > 0) out += indent_;
    if (width_ == 0) {
      out.append(digits, count);
      column_ += count;
      return;
    }
    while (count > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(count, width_ - column_));
      out.append(digits, take);
      digits += take;
      count -= take;
      column_ += take;
      if (column_ == width_) {
        out += lineBreak_;
        column_ = 0;
        if (count > 0) out += indent_;
      }
    }
  }

  const char* alphabet_;
  size_t width_;
  std::string lineBreak_;
  std::string indent_;   // before every line
  uint64_t column_ = 0;  // digits on the current line
  std::string digits_;
};

// FILE as a gzip stream (RFC 1952), made by zlib piece by piece as FILE is
// read. The header names no file and no time, and an unknown system, so that
// every build packs the same file into the same text.
class GzipStream {
 public:
  GzipStream() = default;
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream() {
    if (started_) deflateEnd(&z_);
  }

  bool Start() {
    started_ = deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    header_.os = 255;
    return started_ && deflateSetHeader(&z_, &header_) == Z_OK;
  }

  // Appends the stream's bytes for `size` more bytes of FILE to `out`; with
  // `end`, the rest of the stream and its trailer.
  bool Put(const char* data, size_t size, bool end, std::string& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      const size_t had = out.size();
      out.resize(had + kRoom);
      z_.next_out = reinterpret_cast<Bytef*>(&out[had]);
      z_.avail_out = static_cast<uInt>(kRoom);
      const int status = deflate(&z_, end ? Z_FINISH : Z_NO_FLUSH);
      out.resize(had + kRoom - z_.avail_out);
      if (status == Z_STREAM_END) return true;
      if (status != Z_OK && status != Z_BUF_ERROR) return false;
      if (z_.avail_out != 0 && !end) return true;
    }
  }

 private:
  static constexpr size_t kRoom = 256 * 1024;
  z_stream z_{};
  gz_header header_{};
  bool started_ = false;
};

// The text the block goes into, cut where it goes.
struct Surroundings {
  TextEncoding encoding = TextEncoding::kBytes;  // the text's: UTF-16 is written back as UTF-16
  std::string lineBreak;                         // of the block's lines
  std::string indent;                            // before each of its lines: that of the line it goes before
  std::string before, after;
};

// The line break of a text's first line: CR LF when it has none.
std::string LineBreakOf(const std::string& text) {
  const size_t end = text.find('\n');
  return end != std::string::npos && (end == 0 || text[end - 1] != '\r') ? "\n" : "\r\n";
}

// One level of indentation in `text`: a tab when its lines are indented with
// tabs, else its smallest indent in spaces; two spaces when it has none.
std::string IndentStep(const std::string& text) {
  size_t smallest = 0;
  for (size_t start = 0; start < text.size();) {
    size_t lineEnd = text.find('\n', start);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    if (text[start] == '\t') return "\t";
    size_t spaces = 0;
    while (start + spaces < lineEnd && text[start + spaces] == ' ') ++spaces;
    const bool blankLine = start + spaces == lineEnd || text[start + spaces] == '\r';
    if (spaces > 0 && !blankLine && (smallest == 0 || spaces < smallest)) smallest = spaces;
    start = lineEnd + 1;
  }
  return std::string(smallest == 0 ? 2 : smallest, ' ');
}

// Cuts `text` where the block goes before the first `marker`, so that the
// block starts a line, one level deeper than the marker's line (the block is
// a child of the element the marker closes): before the line when only blanks
// come before the marker on it, else with a break put in before the marker.
bool CutBefore(const std::string& text, const std::string& marker, Surroundings& s) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return false;
  const size_t previousEnd = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
  const size_t lineStart = previousEnd == std::string::npos ? 0 : previousEnd + 1;
  const size_t firstNonBlank = text.find_first_not_of(" \t", lineStart);
  const bool blanksOnly = firstNonBlank >= at;
  s.indent = text.substr(lineStart, (blanksOnly ? at : firstNonBlank) - lineStart) + IndentStep(text);
  const size_t cut = blanksOnly ? lineStart : at;
  s.before = text.substr(0, cut);
  if (!blanksOnly) s.before += s.lineBreak;
  s.after = text.substr(cut);
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// For a text that looks like an XML document (it starts with "<", after a
// byte order mark and white space) and ends, but for white space, with its
// root element: a closing tag "</name>", or an empty-element tag "<name/>"
// (only the root can end a document that way); that tag, else "".
std::string ClosedRoot(const std::string& text) {
  size_t first = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  size_t end = text.size();
  while (end > first && IsBlank(text[end - 1])) --end;
  if (first >= end || text[first] != '<' || text[end - 1] != '>') return "";
  if (end - first >= 2 && text[end - 2] == '/') {
    const size_t open = text.rfind('<', end - 1);
    if (open == std::string::npos || open < first || text[open + 1] == '!' || text[open + 1] == '?')
      return "";
    return text.substr(open, end - open);
  }
  const size_t open = text.rfind("</", end - 1);
  if (open == std::string::npos || open < first) return "";
  for (size_t i = open + 2; i + 1 < end; ++i) {
    if (IsBlank(text[i]) || text[i] == '<' || text[i] == '>') return "";
  }
  // Blocks as pack writes them, one or several, are no XML document: the
  // first element is not the one that closes the text, or holds text and no
  // markup (an empty one is a root left empty for blocks to come).
  if (text[first + 1] != '?' && text[first + 1] != '!') {
    const std::string name = text.substr(open + 2, end - 1 - (open + 2));
    const size_t startEnd = text.find('>', first);
    if (text.compare(first + 1, name.size(), name) != 0 ||
        (text[first + 1 + name.size()] != '>' && !IsBlank(text[first + 1 + name.size()])))
      return "";
    if (text.find('<', startEnd) == open && text.find_first_not_of(" \t\r\n", startEnd + 1) != open)
      return "";
  }
  return text.substr(open, end - open);
}

// A text that starts with a UTF-16 byte order mark, as UTF-8 without the
// mark; the block is cut into it as into any other, and all is written back
// in the text's encoding.
void ReadAsUtf8(std::string& text, TextEncoding& encoding) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  encoding = DetectTextEncoding(bytes, text.size());
  if (encoding == TextEncoding::kBytes) return;
  Utf16Reader reader;
  Utf16ReaderInit(reader, encoding);
  std::string utf8(Utf16ToUtf8Bound(text.size()), '\0');
  auto* out = reinterpret_cast<uint8_t*>(&utf8[0]);
  size_t size = Utf16ToUtf8(reader, bytes + kUtf16MarkSize, text.size() - kUtf16MarkSize, out);
  size += Utf16Finish(reader, out + size);
  utf8.resize(size);
  text = std::move(utf8);
}

// The advice for a block that would follow the root element `root`.
std::string InsideRootAdvice(const std::string& root) {
  if (root.compare(0, 2, "</") == 0) return "put it inside with --before \"" + root + "\"";
  size_t nameEnd = 1;
  while (nameEnd < root.size() && !IsBlank(root[nameEnd]) && root[nameEnd] != '/') ++nameEnd;
  const std::string name = root.substr(1, nameEnd - 1);
  return "write the root as <" + name + "></" + name + "> and put the block inside with --before \"</" +
         name + ">\"";
}

// Reads the text the block goes into and cuts it; returns -1 to go on, or
// the exit code to stop with.
int Surround(const PackOptions& options, Surroundings& s) {
  if (options.placement == Placement::kAlone) {
    s.lineBreak = options.lineFeedOnly ? "\n" : "\r\n";
    return -1;
  }
  std::string text, reason;
  if (!ReadWhole(options.textFile, text, reason)) {
    std::fprintf(stderr, "oxtarn: cannot read %s: %s\n", Shown(options.textFile).c_str(), reason.c_str());
    return kExitFailed;
  }
  ReadAsUtf8(text, s.encoding);
  for (const std::string& tag :
       options.files.empty() ? std::vector<std::string>{options.tag} : options.tags) {
    const std::string startMarker = "<" + tag + ">";
    const size_t earlier = text.find(startMarker);
    if (earlier != std::string::npos) {
      std::fprintf(stderr,
                   "oxtarn: %s already holds \"%s\" at byte %s; the plug-in would cut that block, "
                   "not the new one\n",
                   Shown(options.textFile).c_str(), startMarker.c_str(), std::to_string(earlier).c_str());
      return kExitFailed;
    }
  }
  s.lineBreak = options.lineFeedOnly ? "\n" : LineBreakOf(text);
  if (options.placement == Placement::kBefore) {
    if (!CutBefore(text, options.before, s)) {
      std::fprintf(stderr, "oxtarn: %s does not hold \"%s\"; nothing was written\n",
                   Shown(options.textFile).c_str(), options.before.c_str());
      return kExitFailed;
    }
    return -1;
  }
  const std::string root = ClosedRoot(text);
  if (!root.empty()) {
    std::fprintf(stderr,
                 "oxtarn: %s is XML whose root element ends with \"%s\": a block after it would not be "
                 "well-formed XML; %s\n",
                 Shown(options.textFile).c_str(), root.c_str(), InsideRootAdvice(root).c_str());
    return kExitFailed;
  }
  s.before = std::move(text);
  if (!s.before.empty() && s.before.back() != '\n') s.before += s.lineBreak;
  return -1;
}

// Writes the pieces of the packed text in order.
class Writer {
 public:
  Writer(OutputFile& out, std::string name, TextEncoding encoding)
      : out_(out), name_(std::move(name)), encoding_(encoding) {}

  // A UTF-16 text is written in its own byte order, its mark first.
  bool Put(const std::string& utf8) {
    const std::string* piece = &utf8;
    std::string wide;
    if (encoding_ != TextEncoding::kBytes) {
      wide.resize(2 * utf8.size() + (markDue_ ? kUtf16MarkSize : 0));
      size_t at = 0;
      if (markDue_) {
        wide[0] = encoding_ == TextEncoding::kUtf16Le ? '\xFF' : '\xFE';
        wide[1] = encoding_ == TextEncoding::kUtf16Le ? '\xFE' : '\xFF';
        at = kUtf16MarkSize;
        markDue_ = false;
      }
      at += Utf8ToUtf16(encoding_, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(),
                        reinterpret_cast<uint8_t*>(&wide[at]));
      wide.resize(at);
      piece = &wide;
    }
    std::string reason;
    if (out_.Write(piece->data(), piece->size(), reason)) return true;
    ReportWriteFailure(reason);
    return false;
  }

  bool Finish() {
    std::string reason;
    if (out_.Commit(reason)) return true;
    ReportWriteFailure(reason);
    return false;
  }

 private:
  void ReportWriteFailure(const std::string& reason) const {
    std::fprintf(stderr, "oxtarn: cannot write %s: %s\n",
                 IsDash(name_) ? "standard output" : Shown(name_).c_str(), reason.c_str());
  }

  OutputFile& out_;
  std::string name_;
  TextEncoding encoding_;
  bool markDue_ = true;
};

// Reads FILE to its end and writes its block (with --gzip, of FILE
// compressed); `sha` and `size` take FILE's own bytes. False when reading,
// compressing or writing failed, which has been reported.
bool PutBlock(const PackOptions& options, const Surroundings& text, InputStream& in, Writer& writer,
              Sha256& sha, uint64_t& size) {
  const std::string& lineBreak = text.lineBreak;
  Base64Lines lines(options.urlSafe, options.width, lineBreak, text.indent);
  std::vector<char> chunk(kChunkSize);
  std::string piece = text.indent + "<" + options.tag + ">" + lineBreak;
  GzipStream gzip;
  std::string compressed;  // gzip's bytes not yet encoded: fewer than three between pieces
  if (options.gzip && !gzip.Start()) {
    std::fprintf(stderr, "oxtarn: cannot start compressing %s\n", Shown(options.file).c_str());
    return false;
  }
  size = 0;
  for (;;) {
    size_t got = 0;
    std::string reason;
    if (!in.Read(chunk.data(), chunk.size(), got, reason)) {
      std::fprintf(stderr, "oxtarn: cannot read %s: %s\n", Shown(options.file).c_str(), reason.c_str());
      return false;
    }
    // Only the last read comes short, so the others are whole groups.
    const bool end = got < chunk.size();
    Sha256Update(sha, reinterpret_cast<const uint8_t*>(chunk.data()), got);
    size += got;
    if (options.gzip) {
      if (!gzip.Put(chunk.data(), got, end, compressed)) {
        std::fprintf(stderr, "oxtarn: cannot compress %s\n", Shown(options.file).c_str());
        return false;
      }
      const size_t whole = end ? compressed.size() : compressed.size() / 3 * 3;
      lines.Put(compressed.data(), whole, end, piece);
      compressed.erase(0, whole);
    } else {
      lines.Put(chunk.data(), got, end, piece);
    }
    if (end) piece += text.indent + "</" + options.tag + ">" + lineBreak;
    if (!writer.Put(piece)) return false;
    if (end) return true;
    piece.clear();
  }
}

// Opens where the text goes; false, said on standard error, when it cannot.
bool OpenTarget(const std::string& target, OutputFile& out) {
  std::string reason;
  if (out.Open(target, reason)) return true;
  std::fprintf(stderr, "oxtarn: cannot write %s: %s\n",
               IsDash(target) ? "standard output" : Shown(target).c_str(), reason.c_str());
  return false;
}

// Several FILEs into one text, one block after another, written once.
int PackSeveral(const PackOptions& options) {
  std::vector<InputStream> inputs(options.files.size());
  std::string reason;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].Open(options.files[i], reason)) continue;
    std::fprintf(stderr, "oxtarn: cannot read %s: %s\n", Shown(options.files[i]).c_str(), reason.c_str());
    return kExitFailed;
  }
  Surroundings text;
  const int stopped = Surround(options, text);
  if (stopped >= 0) return stopped;
  const std::string target = options.haveOutput                       ? options.output
                             : options.placement != Placement::kAlone ? options.textFile
                                                                      : "-";
  OutputFile out;
  if (!OpenTarget(target, out)) return kExitFailed;
  Writer writer(out, target, text.encoding);
  std::vector<std::string> digests;
  bool written = writer.Put(text.before);
  for (size_t i = 0; written && i < inputs.size(); ++i) {
    PackOptions one = options;
    one.tag = options.tags[i];
    one.file = options.files[i];
    Sha256 sha;
    Sha256Init(sha);
    uint64_t size = 0;
    written = PutBlock(one, text, inputs[i], writer, sha, size);
    uint8_t digest[kSha256Size];
    Sha256Final(sha, digest);
    digests.push_back("sha256 " + one.tag + ": " + HexDigest(digest) + "\n");
    if (options.gzip) digests.push_back("size " + one.tag + ": " + std::to_string(size) + " bytes\n");
  }
  if (!(written && writer.Put(text.after) && writer.Finish())) return kExitFailed;
  for (const std::string& line : digests) {
    if (!options.quiet) std::fputs(line.c_str(), stderr);
  }
  return kExitOk;
}

}  // namespace

int RunPack(const Arguments& args) {
  PackOptions options;
  const int stop = ReadPackOptions(args, options);
  if (stop >= 0) return stop;
  if (!options.files.empty()) return PackSeveral(options);

  InputStream in;
  std::string reason;
  if (!in.Open(options.file, reason)) {
    std::fprintf(stderr, "oxtarn: cannot read %s: %s\n", Shown(options.file).c_str(), reason.c_str());
    return kExitFailed;
  }
  Surroundings text;
  const int stopped = Surround(options, text);
  if (stopped >= 0) return stopped;

  const std::string target = options.haveOutput                       ? options.output
                             : options.placement != Placement::kAlone ? options.textFile
                                                                      : "-";
  OutputFile out;
  if (!OpenTarget(target, out)) return kExitFailed;
  Writer writer(out, target, text.encoding);
  Sha256 sha;
  Sha256Init(sha);
  uint64_t size = 0;
  const bool written = writer.Put(text.before) && PutBlock(options, text, in, writer, sha, size) &&
                       writer.Put(text.after) && writer.Finish();
  if (!written) return kExitFailed;
  // Once written, so that a failure's message is the only thing said.
  if (!IsXmlName(options.tag)) {
    std::fprintf(stderr,
                 "oxtarn: warning: the tag \"%s\" is not an XML name, so the block is not well-formed XML "
                 "(no matter in a text that is not XML)\n",
                 options.tag.c_str());
  }
  // What the block decodes to, for ${OxtarnExtractChecked} or extract --sha256;
  // on standard error, since the block itself may go to standard output.
  uint8_t digest[kSha256Size];
  Sha256Final(sha, digest);
  if (!options.quiet) std::fprintf(stderr, "sha256: %s\n", HexDigest(digest).c_str());
  // A compressed block decodes to fewer bytes than FILE has: its size, for AddSize.
  if (!options.quiet && options.gzip) std::fprintf(stderr, "size: %s bytes\n", std::to_string(size).c_str());
  return kExitOk;
}

}  // namespace oxtarn::tool
