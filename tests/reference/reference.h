// The extraction the plain way: the whole input in memory, the markers made
// from the tag, the cut, the tolerant decoder and the write, each written
// anew in a few lines. The reference the tests and fuzzers hold the streaming
// engine to; it shares no code with src/, and is never part of what ships.
#pragma once

#include <string>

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

}  // namespace oxtarn::reference
