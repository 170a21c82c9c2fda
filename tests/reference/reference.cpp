#include "reference/reference.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace oxtarn::reference {
namespace {

constexpr int kSkipped = -2;
constexpr int kPad = -1;

int DigitValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return c == '=' ? kPad : kSkipped;
}

// Appends the bytes of a group of four; false when a pad in the third or
// fourth place ends decoding. A pad stands in the formulas as all ones.
bool DecodeGroup(const int (&values)[4], std::string& out) {
  uint32_t v[4];
  for (int k = 0; k < 4; ++k) v[k] = values[k] == kPad ? 0xFFFFFFFFu : uint32_t(values[k]);
  out += char((v[0] << 2) | (v[1] >> 4));
  if (values[2] == kPad) return false;
  out += char((v[1] << 4) | (v[2] >> 2));
  if (values[3] == kPad) return false;
  out += char((v[2] << 6) | v[3]);
  return true;
}

constexpr size_t npos = std::string::npos;

bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameByte(unsigned char c) {
  return c == '#' || c == '_' || c == '-' || c == '.' || c == ':' || (c >= '0' && c <= '9') ||
         (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

void AppendUtf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// A document read from its start as a parser reads it, one construct at a
// time; `at` is where the next one begins.
struct XmlReader {
  const std::string& t;
  size_t at = 0;
  bool declaresEntity = false;    // the internal subset declares an entity
  bool unknownReference = false;  // a reference to an entity not predefined, so far

  bool At(size_t i, const char* s) const { return t.compare(i, std::strlen(s), s) == 0; }

  // Past the first `end` at `from` or later, or the text's end.
  size_t Past(size_t from, const char* end) const {
    const size_t found = Find(t, end, from);
    return found == npos ? t.size() : found + std::strlen(end);
  }

  // Past the ">" that ends a tag or a markup declaration, outside quoted
  // values and literals.
  size_t PastClose(size_t from) const {
    char quote = 0;
    for (size_t i = from; i < t.size(); ++i) {
      if (quote != 0) {
        if (t[i] == quote) quote = 0;
      } else if (t[i] == '"' || t[i] == '\'') {
        quote = t[i];
      } else if (t[i] == '>') {
        return i + 1;
      }
    }
    return t.size();
  }

  // The internal subset from after its "[": markup declarations (each to
  // its ">" outside literals), comments, processing instructions, white
  // space and parameter entity references, up to "]", then the DOCTYPE's ">".
  size_t PastSubset(size_t i) {
    while (i < t.size()) {
      if (t[i] == ']') {
        const size_t close = t.find('>', i + 1);
        return close == npos ? t.size() : close + 1;
      }
      if (At(i, "<!--")) {
        i = Past(i + 4, "-->");
      } else if (At(i, "<?")) {
        i = Past(i + 2, "?>");
      } else if (At(i, "<!")) {
        if (At(i, "<!ENTITY")) declaresEntity = true;
        i = PastClose(i + 2);
      } else {
        ++i;
      }
    }
    return t.size();
  }

  // "<!DOCTYPE" at `from`: its name and external identifier (literals
  // quoted), then its internal subset if it has one.
  size_t PastDoctype(size_t from) {
    char quote = 0;
    for (size_t i = from + 9; i < t.size(); ++i) {
      if (quote != 0) {
        if (t[i] == quote) quote = 0;
      } else if (t[i] == '"' || t[i] == '\'') {
        quote = t[i];
      } else if (t[i] == '[') {
        return PastSubset(i + 1);
      } else if (t[i] == '>') {
        return i + 1;
      }
    }
    return t.size();
  }

  // The reference at `amp`: its character appended to `data` (nothing for
  // one not resolved); returns where the text goes on. `refused` when
  // strict refuses it inside an element: any but one to white space.
  size_t Reference(size_t amp, std::string& data, bool& refused, bool inside) {
    size_t i = amp + 1;
    while (i < t.size() && IsNameByte(static_cast<unsigned char>(t[i]))) ++i;
    if (i >= t.size() || t[i] != ';') {  // no reference: dropped
      refused = true;
      return i;
    }
    const std::string body = t.substr(amp + 1, i - amp - 1);
    if (!body.empty() && body[0] == '#') {
      const bool hex = body.size() > 1 && body[1] == 'x';
      const std::string digits = body.substr(hex ? 2 : 1);
      uint64_t value = 0;
      bool valid = !digits.empty();
      for (char d : digits) {
        const int v = d >= '0' && d <= '9'          ? d - '0'
                      : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                      : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                    : -1;
        if (v < 0 || (value = value * (hex ? 16 : 10) + uint64_t(v)) > 0x10FFFF) valid = false;
        if (!valid) break;
      }
      if (valid) AppendUtf8(static_cast<uint32_t>(value), data);
      if (!valid || !(value == 9 || value == 10 || value == 13 || value == 32)) refused = true;
      return i + 1;
    }
    const char* const names[] = {"amp", "lt", "gt", "quot", "apos"};
    const char chars[] = {'&', '<', '>', '"', '\''};
    bool predefined = false;
    for (int k = 0; k < 5; ++k) {
      if (body == names[k]) {
        data += chars[k];
        predefined = true;
      }
    }
    if (!predefined && !inside) unknownReference = true;
    refused = true;
    return i + 1;
  }

  // The element's name at "<" `from`, up to white space, "/" or ">".
  std::string NameAt(size_t from) const {
    size_t i = from + 1;
    while (i < t.size() && !IsXmlSpace(t[i]) && t[i] != '/' && t[i] != '>') ++i;
    return t.substr(from + 1, i - from - 1);
  }

  // From `at` to the next start tag whose name is among `names` where
  // `found` is false: its index, with the block's start; -1 when none.
  int NextElement(const std::vector<std::string>& names, const std::vector<Block>& found, Block& b) {
    for (;;) {
      const size_t p = t.find_first_of("<&", at);
      if (p == npos) return -1;
      if (t[p] == '&') {
        std::string ignored;
        bool alsoIgnored = false;
        at = Reference(p, ignored, alsoIgnored, false);
      } else if (At(p, "<!--")) {
        at = Past(p + 4, "-->");
      } else if (At(p, "<![CDATA[")) {
        at = Past(p + 9, "]]>");
      } else if (At(p, "<!DOCTYPE")) {
        at = PastDoctype(p);
      } else if (At(p, "<?")) {
        at = Past(p + 2, "?>");
      } else if (At(p, "<!") || At(p, "</")) {
        at = PastClose(p + 2);
      } else {
        const std::string name = NameAt(p);
        at = PastClose(p + 1);
        for (size_t k = 0; k < names.size(); ++k) {
          if (found[k].found || name != names[k] || at > t.size() || t[at - 1] != '>') continue;
          b.found = true;
          b.startAt = p;
          b.blockAt = at;
          // "<name/>": empty, and ended at once.
          if (at >= 2 && t[at - 2] == '/') {
            b.blockEnd = at;
            b.ended = true;
          }
          return static_cast<int>(k);
        }
      }
    }
  }

  // The content of element `name` from `at`, up to its first end tag.
  void Content(const std::string& name, Block& b) {
    bool& refused = b.strictRefuses;
    for (;;) {
      const size_t p = t.find_first_of("<&", at);
      b.data += t.substr(at, p == npos ? npos : p - at);
      if (p == npos) {
        at = b.blockEnd = t.size();
        return;
      }
      if (t[p] == '&') {
        at = Reference(p, b.data, refused, true);
      } else if (At(p, "<!--")) {
        at = Past(p + 4, "-->");
      } else if (At(p, "<![CDATA[")) {
        const size_t end = Find(t, "]]>", p + 9);
        b.data += t.substr(p + 9, end == npos ? npos : end - p - 9);
        at = end == npos ? t.size() : end + 3;
      } else if (At(p, "<?")) {
        refused = true;
        at = Past(p + 2, "?>");
      } else if (At(p, "</")) {
        size_t i = p + 2 + name.size();
        if (t.compare(p + 2, name.size(), name) == 0) {
          while (i < t.size() && IsXmlSpace(t[i])) ++i;
          if (i < t.size() && t[i] == '>' &&
              (i == p + 2 + name.size() || IsXmlSpace(t[p + 2 + name.size()]))) {
            b.blockEnd = p;
            b.ended = true;
            at = i + 1;
            return;
          }
        }
        refused = true;  // another element's end tag
        at = PastClose(p + 2);
      } else {
        refused = true;  // a child element, or a declaration
        at = PastClose(p + 1);
      }
      if (at >= t.size() && !b.ended) {
        at = b.blockEnd = t.size();
        return;
      }
    }
  }
};

}  // namespace

size_t Find(const std::string& text, const std::string& needle, size_t from) {
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (text.compare(at, needle.size(), needle) == 0) return at;
  }
  return std::string::npos;
}

bool Cut(const std::string& text, const std::string& tag, std::string& block) {
  const std::string start = "<" + tag + ">", end = "</" + tag + ">";
  if (Find(text, start) == std::string::npos) return false;
  // Without a "*" the prefix is empty and the rest the whole marker.
  const size_t star = start.find('*');
  const std::string prefix = star == std::string::npos ? "" : start.substr(0, star);
  const std::string rest = star == std::string::npos ? start : start.substr(star + 1);
  // The marker as written occurs, so the prefix and the rest after it do.
  const size_t from = Find(text, rest, Find(text, prefix) + prefix.size()) + rest.size();
  const size_t to = Find(text, end, from);
  block = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
  return true;
}

std::string Decode(const std::string& text) {
  std::string out;
  int group[4];
  int filled = 0;
  size_t digits = 0;  // pads not counted
  for (unsigned char c : text) {
    const int value = DigitValue(c);
    if (value == kSkipped) continue;
    if (value != kPad) ++digits;
    group[filled++] = value;
    if (filled == 4) {
      if (!DecodeGroup(group, out)) return out;
      filled = 0;
    }
  }
  // Pads that bring the digits to a multiple of four complete the last
  // group; a group they cannot complete gives nothing.
  const size_t missing = (4 - digits % 4) % 4;
  if (filled > 0 && filled + missing >= 4) {
    while (filled < 4) group[filled++] = kPad;
    DecodeGroup(group, out);
  }
  return out;
}

bool ExtractWholeFile(const std::string& input, const std::string& tag, const std::string& output) {
  std::string text, block;
  if (!ReadWhole(input, text) || !Cut(text, tag, block)) return false;
  return WriteWhole(output, Decode(block));
}

std::vector<Block> CutEach(const std::string& text, const std::vector<std::string>& tags) {
  std::vector<Block> blocks(tags.size());
  size_t from = 0;
  for (;;) {
    size_t best = npos, which = 0;
    for (size_t k = 0; k < tags.size(); ++k) {
      if (blocks[k].found) continue;
      const size_t at = Find(text, "<" + tags[k] + ">", from);
      if (at < best) {
        best = at;
        which = k;
      }
    }
    if (best == npos) return blocks;
    Block& b = blocks[which];
    b.found = true;
    b.startAt = best;
    b.blockAt = best + tags[which].size() + 2;
    const std::string end = "</" + tags[which] + ">";
    const size_t endAt = Find(text, end, b.blockAt);
    b.ended = endAt != npos;
    b.blockEnd = b.ended ? endAt : text.size();
    b.data = text.substr(b.blockAt, b.blockEnd - b.blockAt);
    if (!b.ended) return blocks;  // the text is over
    from = endAt + end.size();
  }
}

std::vector<Block> CutEachElement(const std::string& text, const std::vector<std::string>& names) {
  std::vector<Block> blocks(names.size());
  XmlReader reader{text};
  for (;;) {
    Block b;
    const int k = reader.NextElement(names, blocks, b);
    if (k < 0) return blocks;
    if (!b.ended) reader.Content(names[size_t(k)], b);
    if (reader.declaresEntity || reader.unknownReference) b.strictRefuses = true;
    blocks[size_t(k)] = b;
    if (!b.ended) return blocks;
  }
}

bool Strip(const std::string& text, const std::vector<Block>& blocks, std::string& stripped) {
  std::vector<const Block*> order;
  for (const Block& b : blocks) {
    if (!b.found) continue;
    if (!b.ended) return false;
    order.push_back(&b);
  }
  std::sort(order.begin(), order.end(),
            [](const Block* a, const Block* b) { return a->blockAt < b->blockAt; });
  stripped.clear();
  size_t kept = 0;
  for (const Block* b : order) {
    stripped += text.substr(kept, b->blockAt - kept);
    kept = b->blockEnd;
  }
  stripped += text.substr(kept);
  return true;
}

EachOutcome ExtractEachWholeFile(const std::string& input, const std::vector<EachPair>& pairs, bool strip,
                                 bool xml) {
  std::string text, stripped;
  if (!ReadWhole(input, text)) return EachOutcome::kNoBlock;
  std::vector<std::string> tags;
  for (const EachPair& p : pairs) tags.push_back(p.tag);
  const std::vector<Block> blocks = xml ? CutEachElement(text, tags) : CutEach(text, tags);
  for (const Block& b : blocks) {
    if (!b.found) return EachOutcome::kNoBlock;
  }
  if (strip && !Strip(text, blocks, stripped)) return EachOutcome::kOpenBlockStripped;
  for (size_t k = 0; k < pairs.size(); ++k) WriteWhole(pairs[k].output, Decode(blocks[k].data));
  if (strip) WriteWhole(input, stripped);
  return EachOutcome::kWritten;
}

}  // namespace oxtarn::reference
