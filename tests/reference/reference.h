// The extraction the plain way: the whole input in memory, the markers made
// from the tag, the cut, the tolerant decoder and the write, each written
// anew in a few lines. The reference the tests and fuzzers hold the streaming
// engine to; it shares no code with src/, and is never part of what ships.
#pragma once

#include <string>
#include <vector>

namespace oxtarn::reference {

// The first `needle` in `text` at `from` or later, or std::string::npos.
size_t Find(const std::string& text, const std::string& needle, size_t from = 0);

// The block the engine decodes for `tag` (the bytes the input's markers hold:
// UTF-8 for a Unicode installer's tag), or false when nothing is written: the
// start marker "<tag>", as written, occurs nowhere. A "*" in the tag splits
// the start marker: its part before the "*" is passed first, then the part
// after it. The block ends at the first "</tag>" after it, or with the text.
bool Cut(const std::string& text, const std::string& tag, std::string& block);

// The tolerant decoder: both alphabets, every other byte skipped, a "=" in
// the third or fourth place of a group ends decoding, one in the first or
// second place counts as all ones, and missing pads are made up from the
// number of digits.
std::string Decode(const std::string& text);

// Reads the file `input` whole and writes the decoded block as the file
// `output` (which may be the input); true when written. Nothing is written,
// and an output left as it was, when the start marker does not occur.
bool ExtractWholeFile(const std::string& input, const std::string& tag, const std::string& output);

// --- several blocks, the strip, XML elements ---

// A block as the cut finds it; offsets count bytes of the text.
struct Block {
  bool found = false;
  size_t startAt = 0;   // the start marker, or the element's "<"
  size_t blockAt = 0;   // the content's first byte
  size_t blockEnd = 0;  // past the content: the end marker's or end tag's first byte, or the text's end
  bool ended = false;   // an end marker or end tag closed it
  std::string data;     // what goes to the decoder: the content, or an element's character data
  // XML: what a strict reading refuses, inside the element (markup other
  // than comments and CDATA, a reference other than one to white space) or
  // before it (the document declares an entity, or refers to one it cannot
  // have declared): found where a parser expanding it might find another.
  bool strictRefuses = false;
};

// The blocks of several tags (no "*") in one read: from the text's start,
// the earliest start marker among the tags not yet found opens a block (at
// one place, the tag given first), which runs to the first end marker of its
// tag after it, or to the text's end; the search goes on after that end
// marker. One block per tag, in the order of `tags`.
std::vector<Block> CutEach(const std::string& text, const std::vector<std::string>& tags);

// The same over elements, found as an XML parser finds them: the first start
// tag, in the document's order, whose name is one not yet found (attributes
// allowed, "<name/>" an empty element), outside comments, CDATA sections,
// processing instructions and the document type declaration (its internal
// subset's comments, processing instructions and quoted literals skipped).
// The element's data: its character data and its children's, CDATA
// unwrapped, comments and processing instructions left out, the five
// predefined entities and character references resolved, other references
// dropped; it ends at the first end tag of its name. The search goes on
// after that end tag.
std::vector<Block> CutEachElement(const std::string& text, const std::vector<std::string>& names);

// The text less every block's content, markers kept. False when a block has
// no end: what runs to the text's end is no content to remove.
bool Strip(const std::string& text, const std::vector<Block>& blocks, std::string& stripped);

// ExtractEach over whole files, lenient: every block decoded into its
// output, and with `strip` the input rewritten without the blocks' content.
// Nothing is written unless every tag's block is found (and, with `strip`,
// ended).
enum class EachOutcome { kWritten, kNoBlock, kOpenBlockStripped };
struct EachPair {
  std::string tag, output;
};
EachOutcome ExtractEachWholeFile(const std::string& input, const std::vector<EachPair>& pairs, bool strip,
                                 bool xml);

}  // namespace oxtarn::reference
