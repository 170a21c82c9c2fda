// The engine with several pairs, /STRIP and /XML against the whole-file
// reference: the same outputs and the same stripped input, or nothing
// written exactly when the reference writes nothing, at any chunk size. In
// plain mode the text is the fuzzer's bytes, over tags whose markers share
// prefixes; with XML the bytes pick the pieces of a document (start and end
// tags with and without attributes, empty elements, comments, CDATA,
// processing instructions, references, DOCTYPEs), which is then also read
// strictly: markup or a reference the reference refuses must not be written.
// With one pair and no strip the block's place is compared as well.
// Input: a chunk-size byte, a mode byte, then the text or the pieces.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/extract_each.h"
#include "reference/reference.h"
#include "scratch.h"

// Documents the engine's XML scan is known to read otherwise than a parser:
// a DOCTYPE whose internal subset holds a comment, processing instruction or
// literal with "]>" or a quote, a document declaring an entity, a reference
// to an entity before the element. Off, the pieces leave them out, so that
// the rest can be fuzzed while they disagree.
#ifndef FUZZ_EACH_PARSER_CASES
#define FUZZ_EACH_PARSER_CASES 1
#endif
// A block without its end under the strip: the reference refuses it. Off,
// such inputs run without the strip.
#ifndef FUZZ_EACH_OPEN_STRIP
#define FUZZ_EACH_OPEN_STRIP 1
#endif

namespace {

namespace fs = std::filesystem;
namespace ref = oxtarn::reference;

fs::path scratch;
constexpr const char* kScratchPrefix = "fuzz_each.scratch.";
constexpr size_t kMostPairs = 4;
std::string inputName, outputNames[kMostPairs];

void RemoveScratch() {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fd);
}

std::string StateOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return std::string("\0<absent>", 9);
  std::string bytes;
  char part[4096];
  for (ssize_t got; (got = read(fd, part, sizeof part)) > 0;) bytes.append(part, static_cast<size_t>(got));
  close(fd);
  return bytes;
}

oxtarn::HostText Text(const std::string& s) { return oxtarn::HostText(s.data(), s.size()); }

size_t ChunkSize(uint8_t byte) {
  static const size_t kLarge[] = {100, 256, 1000, 4096};
  return byte < 0xE0 ? 1 + byte % 64 : kLarge[byte & 3];
}

// --- the XML pieces ---

const char* const kNames[] = {"a", "ab", "b", "r", "x:y"};

template <size_t N>
const char* Pick(const char* const (&list)[N], uint8_t byte) {
  return list[byte % N];
}

// The document the bytes after `at` describe: each byte picks a piece, its
// high bits a variant.
std::string Document(const uint8_t* data, size_t size) {
  static const char* const kText[] = {"QUJD", "REVG", "Zm9v", "YQ==", "\r\n", " ",
                                      "YW",   "=",    "QQ",   ">",    "\t"};
  static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
  static const char* const kCharRefs[] = {"&#65;",  "&#x41;", "&#10;",  "&#xD;",    "&#32;",
                                          "&#x2B;", "&#61;",  "&#233;", "&#x20AC;", "&#9;"};
  static const char* const kComments[] = {" x ", " <a>QUJD</a> ", " a-> b ", " - ", "", " ]]> "};
  static const char* const kCdata[] = {"QUJD", "]", "]]", "a]b", "<a>REVG</a>", "]]]", ""};
  static const char* const kInstructions[] = {"<?pi x?>", "<?pi <a>QUJD</a> ?>", "<?pi > ?>",
                                              "<?xml version=\"1.0\"?>"};
  static const char* const kDoctypes[] = {
    "<!DOCTYPE r>",
    "<!DOCTYPE r SYSTEM \"r.dtd\">",
    "<!DOCTYPE r [<!ELEMENT r ANY>]>",
    "<!DOCTYPE r [ <!ATTLIST a k CDATA \"x>]y\"> ]>",
    "<!DOCTYPE r [<!-- plain -->\n<?pi x?>]>",
#if FUZZ_EACH_PARSER_CASES
    "<!DOCTYPE r [<?pi ]> <a>QUJD</a> ?>]>",
    "<!DOCTYPE r [<!-- don't -->]>",
    "<!DOCTYPE r [<!-- ]> <a>QUJD</a> -->]>",
    "<!DOCTYPE r [<!ATTLIST a k CDATA '\"]>'>]>",
    "<!DOCTYPE r [<!ENTITY e \"<a>QUJD</a>\">]>",
    "<!DOCTYPE r [<!ENTITY % p \"x\">]>",
#endif
  };
  std::string doc;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t piece = data[i] & 15, variant = data[i] >> 4;
    const std::string name = Pick(kNames, variant);
    switch (piece) {
      case 0:
      case 1:
        doc += "<" + name + ">";
        break;
      case 2:
        doc += "<" + name + (variant & 8 ? " k=\"v>/\" j='x'>" : "\n  k='/'\n>");
        break;
      case 3:
        doc += "<" + name + (variant & 8 ? " k=\"1\"/>" : "/>");
        break;
      case 4:
        doc += "</" + name + (variant & 8 ? " >" : ">");
        break;
      case 5:
      case 6:
      case 7:
        doc += Pick(kText, variant);
        break;
      case 8:
        doc += Pick(kEntities, variant);
        break;
      case 9:
        doc += Pick(kCharRefs, variant);
        break;
      case 10:
        doc += std::string("<!--") + Pick(kComments, variant) + "-->";
        break;
      case 11:
        doc += std::string("<![CDATA[") + Pick(kCdata, variant) + "]]>";
        break;
      case 12:
        doc += Pick(kInstructions, variant);
        break;
      case 13:
        doc += Pick(kDoctypes, variant);
        break;
      case 14:
#if FUZZ_EACH_PARSER_CASES
        doc += variant & 1 ? "&e;" : "&other;";
#else
        doc += "&amp;";
#endif
        break;
      default:
        doc += "\n";
        break;
    }
  }
  return doc;
}

[[noreturn]] void Differ(const char* what, size_t chunk, bool xml, bool strip, size_t pairs) {
  std::fprintf(stderr, "engine and reference differ: %s (chunk %zu, %s, %s, %zu pairs)\n", what, chunk,
               xml ? "xml" : "plain", strip ? "strip" : "no strip", pairs);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const fs::path self = fs::absolute((*argv)[0]);
  (void)argc;
  RemoveLeftScratch(self.parent_path(), kScratchPrefix);
  scratch = self.parent_path() / (kScratchPrefix + std::to_string(getpid()));
  fs::create_directories(scratch);
  std::atexit(RemoveScratch);
  inputName = (scratch / "in.txt").string();
  for (size_t k = 0; k < kMostPairs; ++k) outputNames[k] = (scratch / ("out" + std::to_string(k))).string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = ChunkSize(data[0]);
  const bool xml = (data[1] & 1) != 0;
  bool strip = (data[1] & 2) != 0;
  const size_t count = 1 + (data[1] >> 2 & 3);
  // Plain tags whose markers overlap: "<a>" begins "<a>>" and "<ab>".
  static const char* const kTags[] = {"a", "ab", "a>", "b", "x"};
  const size_t first = data[1] >> 4;
  std::vector<std::string> tags;
  for (size_t k = 0; k < count; ++k) tags.push_back(xml ? kNames[(first + k) % 5] : kTags[(first + k) % 5]);
  const std::string text =
      xml ? Document(data + 2, size - 2) : std::string(reinterpret_cast<const char*>(data) + 2, size - 2);
  // A document type declaration belongs before the first element, once: a
  // parser refuses a document with one anywhere else, so no element of it is
  // the one a parser finds, and neither answer is compared.
  if (xml) {
    const size_t doctype = text.find("<!DOCTYPE");
    if (doctype != std::string::npos) {
      bool elementBefore = false;
      for (size_t i = 0; i + 1 < doctype && !elementBefore; ++i)
        elementBefore = text[i] == '<' && (std::isalpha(uint8_t(text[i + 1])) || text[i + 1] == '_');
      if (elementBefore || text.find("<!DOCTYPE", doctype + 1) != std::string::npos) return 0;
    }
  }
  // A byte order mark makes the input UTF-16: not this target's concern.
  if (text.size() >= 2 && (uint8_t(text[0]) == 0xFF || uint8_t(text[0]) == 0xFE)) return 0;

  const std::vector<ref::Block> blocks = xml ? ref::CutEachElement(text, tags) : ref::CutEach(text, tags);
  bool allFound = true;
  for (const ref::Block& b : blocks) allFound &= b.found;
  std::string stripped;
  bool stripRefused = strip && allFound && !ref::Strip(text, blocks, stripped);
  if (!FUZZ_EACH_OPEN_STRIP && stripRefused) strip = stripRefused = false;

  std::vector<oxtarn::EachPair> pairs(count);
  for (size_t k = 0; k < count; ++k) {
    pairs[k].tag = Text(tags[k]);
    pairs[k].output = Text(outputNames[k]);
  }
  auto run = [&](bool strict, oxtarn::EachReport& report) {
    WriteBytes(inputName, text);
    for (size_t k = 0; k < count; ++k) unlink(outputNames[k].c_str());
    oxtarn::EachOptions options;
    options.common.chunkSize = chunk;
    options.common.xml = xml;
    options.common.strict = strict;
    options.strip = strip && !strict;
    return oxtarn::ExtractEachStream(Text(inputName), pairs.data(), count, options, report);
  };

  oxtarn::EachReport report;
  const oxtarn::ExtractResult result = run(false, report);
  const bool written = allFound && !stripRefused;
  if (written != (result == oxtarn::ExtractResult::kWritten)) Differ("the result", chunk, xml, strip, count);
  // A failure is the first pair's, in the order given: its block not found,
  // or, stripping, cut short by the input's end.
  oxtarn::ExtractResult failure = oxtarn::ExtractResult::kWritten;
  for (const ref::Block& b : blocks) {
    if (!b.found)
      failure = oxtarn::ExtractResult::kNoStartMarker;
    else if (strip && !b.ended)
      failure = oxtarn::ExtractResult::kNotWhole;
    if (failure != oxtarn::ExtractResult::kWritten) break;
  }
  if (!allFound && result != failure) Differ("the failure", chunk, xml, strip, count);
  for (size_t k = 0; k < count; ++k) {
    const std::string want = written ? ref::Decode(blocks[k].data) : std::string("\0<absent>", 9);
    if (StateOf(outputNames[k]) != want) Differ("an output", chunk, xml, strip, count);
  }
  if (StateOf(inputName) != (written && strip ? stripped : text))
    Differ("the input", chunk, xml, strip, count);

  // One pair: the block's place, as the single extraction reports it.
  if (count == 1 && allFound) {
    WriteBytes(inputName, text);
    oxtarn::ExtractOptions options;
    options.chunkSize = chunk;
    options.xml = xml;
    options.dryRun = true;
    oxtarn::ExtractReport single;
    oxtarn::ExtractStream(Text(inputName), pairs[0].tag, pairs[0].output, options, single);
    const ref::Block& b = blocks[0];
    if (single.startAt != b.startAt || single.blockAt != b.blockAt ||
        single.blockSize != b.blockEnd - b.blockAt || single.endFound != b.ended)
      Differ("the block's place", chunk, xml, strip, count);
  }

  // Strict: what the reference refuses in an element or before it is never
  // written. (Strict's Base64 rules are not the reference's: a refusal for
  // those is not compared.)
  if (xml && allFound) {
    bool refuses = false;
    for (const ref::Block& b : blocks) refuses |= b.strictRefuses || !b.ended;
    if (refuses && run(true, report) == oxtarn::ExtractResult::kWritten)
      Differ("a strict reading wrote what it must refuse", chunk, xml, false, count);
  }
  return 0;
}
