// The streaming XML scan, fed in pieces of every size, against a plain model
// over the whole text written here with string searches: whether and where
// the element starts, its character data (references resolved, spaces and
// white-space references dropped, comments skipped, CDATA unwrapped), whether it ends,
// and the first thing a strict reading refuses, with its offset. Half the
// inputs are built from fragments of prologs and elements instead (internal
// subsets whose comments, instructions and literals hold "]>" and quotes,
// entity declarations and references), which bytes alone rarely spell.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/xml_scan.h"

namespace {

using oxtarn::XmlRefusal;

struct Outcome {
  bool started = false;
  size_t startAt = 0, blockAt = 0;
  std::string text;
  bool ended = false;
  XmlRefusal refusal = XmlRefusal::kNone;
  size_t refusalAt = 0;
};

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The model: one function per construct, each returning where the text goes on.
struct Model {
  const std::string& t;
  const std::string& name;
  Outcome out;

  void Refuse(XmlRefusal why, size_t at) {
    if (out.refusal != XmlRefusal::kNone) return;
    out.refusal = why;
    out.refusalAt = at;
  }
  // From `from` to the ">" outside quotes; npos when the text ends first.
  size_t TagEnd(size_t from) const {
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
    return std::string::npos;
  }
  static size_t After(size_t found, size_t length) {
    return found == std::string::npos ? std::string::npos : found + length;
  }
  // A document type declaration from `from`: literals in quotes, and an
  // internal subset in "[...]".
  size_t DeclarationEnd(size_t from) {
    char quote = 0;
    for (size_t i = from; i < t.size(); ++i) {
      const char c = t[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        i = Subset(i + 1);
        if (i == std::string::npos) return i;
        --i;  // at the "]"
      } else if (c == '>') {
        return i + 1;
      }
    }
    return std::string::npos;
  }
  // The internal subset from `p`: after its "]".
  size_t Subset(size_t p) {
    for (;;) {
      p = t.find_first_of("<]", p);
      if (p == std::string::npos || t[p] == ']') return After(p, 1);
      if (p + 1 >= t.size()) return std::string::npos;
      if (t[p + 1] == '?') {
        p = After(t.find("?>", p + 2), 2);
      } else if (t.compare(p, 4, "<!--") == 0) {
        p = After(t.find("-->", p + 4), 3);
      } else if (t.compare(p, 9, "<![CDATA[") == 0) {
        p = After(t.find("]]>", p + 9), 3);
      } else if (t[p + 1] == '!' && p + 2 < t.size() &&
                 (t[p + 2] == '[' || (t[p + 2] == '-' && p + 3 < t.size()))) {
        // "<!-" or "<![" and what does not go on as a comment or CDATA.
        size_t k = p + 3;
        if (t[p + 2] == '[') {
          static const std::string kOpen = "<![CDATA[";
          while (k < t.size() && k < p + kOpen.size() && t[k] == kOpen[k - p]) ++k;
          if (k >= t.size()) return std::string::npos;
        }
        p = TagEnd(k);
      } else if (t[p + 1] == '!') {
        if (p + 2 >= t.size()) return std::string::npos;
        p = MarkupDeclarationEnd(p);
      } else {
        p = TagEnd(p + 1);
      }
      if (p == std::string::npos) return p;
    }
  }
  // "<!NAME ...>" at p in the subset; an entity's is refused.
  size_t MarkupDeclarationEnd(size_t p) {
    const size_t end = TagEnd(p + 2);
    static const std::string kClosing = " \t\r\n>\"'/<";
    if (end != std::string::npos && t.compare(p, 8, "<!ENTITY") == 0 &&
        kClosing.find(t[p + 8]) != std::string::npos)
      Refuse(XmlRefusal::kEntityDeclaration, p);
    return end;
  }
  // "&" outside the element: only a character reference or one of the five
  // predefined entities passes. Undecided when the text ends in it.
  size_t OuterReference(size_t p) {
    size_t i = p + 1;
    while (i < t.size() && i - p < 15 && NameByte(static_cast<unsigned char>(t[i]))) ++i;
    if (i >= t.size()) return std::string::npos;
    const std::string body = t.substr(p + 1, i - p - 1);
    bool known = !body.empty() && body[0] == '#';
    for (const char* predefined : {"amp", "lt", "gt", "quot", "apos"}) {
      if (t[i] == ';' && body == predefined) known = true;
    }
    if (!known) Refuse(XmlRefusal::kEntityBefore, p);
    return t[i] == ';' ? i + 1 : i;
  }
  static bool NameByte(unsigned char b) {
    return b == '#' || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_' ||
           b == '-' || b == '.' || b == ':' || b >= 0x80;
  }
  // "<!" at p: a comment, a CDATA section or a declaration. `cdata` gets
  // the section's text when it is one.
  size_t Bang(size_t p, bool inside, bool& isCdata, std::string& cdata) {
    isCdata = false;
    if (p + 2 >= t.size()) return std::string::npos;
    size_t from = p + 2;  // where a declaration goes on
    if (t[p + 2] == '-') {
      if (p + 3 >= t.size()) return std::string::npos;
      if (t[p + 3] == '-') return After(t.find("-->", p + 4), 3);
      from = p + 3;
    } else if (t[p + 2] == '[') {
      static const std::string kOpen = "[CDATA[";
      size_t k = 1;
      while (k < kOpen.size() && p + 2 + k < t.size() && t[p + 2 + k] == kOpen[k]) ++k;
      if (k == kOpen.size()) {
        const size_t end = t.find("]]>", p + 9);
        isCdata = true;
        cdata = t.substr(p + 9, end == std::string::npos ? std::string::npos : end - p - 9);
        return After(end, 3);
      }
      if (p + 2 + k >= t.size()) return std::string::npos;
      from = p + 2 + k;
    }
    if (inside) Refuse(XmlRefusal::kDeclaration, p);
    return DeclarationEnd(from);
  }

  size_t Outside(size_t p) {
    for (;;) {
      p = t.find_first_of("<&", p);
      if (p != std::string::npos && t[p] == '&') {
        p = OuterReference(p);
        if (p == std::string::npos) return p;
        continue;
      }
      if (p == std::string::npos || p + 1 >= t.size()) return std::string::npos;
      const char c = t[p + 1];
      if (c == '!') {
        bool isCdata;
        std::string ignored;
        p = Bang(p, false, isCdata, ignored);
      } else if (c == '?') {
        p = After(t.find("?>", p + 2), 2);
      } else if (t.compare(p + 1, name.size(), name) == 0 && p + 1 + name.size() < t.size() &&
                 (Space(t[p + 1 + name.size()]) || t[p + 1 + name.size()] == '/' ||
                  t[p + 1 + name.size()] == '>')) {
        return StartTag(p);
      } else {
        p = TagEnd(p + 1);
      }
      if (p == std::string::npos) return p;
    }
  }
  size_t StartTag(size_t p) {
    char quote = 0;
    bool slash = false;
    for (size_t i = p + 1 + name.size(); i < t.size(); ++i) {
      const char c = t[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        out.started = true;
        out.startAt = p;
        out.blockAt = i + 1;
        if (slash) out.ended = true;
        return slash ? std::string::npos : i + 1;
      } else {
        slash = c == '/';
      }
    }
    return std::string::npos;
  }

  void Reference(size_t p, size_t& next) {
    size_t i = p + 1;
    while (i < t.size() && i - p < 15 && t[i] != ';' && NameByte(static_cast<unsigned char>(t[i]))) ++i;
    if (i >= t.size()) {
      next = std::string::npos;
      return;
    }
    const std::string body = t.substr(p + 1, i - p - 1);
    if (t[i] != ';') {
      Refuse(!body.empty() && body[0] == '#' ? XmlRefusal::kReference : XmlRefusal::kEntity, p);
      next = i;
      return;
    }
    next = i + 1;
    long value = -1;
    if (!body.empty() && body[0] == '#') {
      const bool hex = body.size() > 1 && body[1] == 'x';
      const std::string digits = body.substr(hex ? 2 : 1);
      const std::string allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
      if (!digits.empty() && digits.find_first_not_of(allowed) == std::string::npos) {
        value = 0;
        for (char d : digits) {
          value = value * (hex ? 16 : 10) + std::strtol(std::string(1, d).c_str(), nullptr, 16);
          if (value > 0x10FFFF) {
            value = -1;
            break;
          }
        }
      }
      if (value == 9 || value == 10 || value == 13 || value == 32) return;
      Refuse(XmlRefusal::kReference, p);
    } else {
      const char* names[] = {"amp", "lt", "gt", "quot", "apos"};
      const char chars[] = {'&', '<', '>', '"', '\''};
      for (int k = 0; k < 5; ++k) {
        if (body == names[k]) value = chars[k];
      }
      Refuse(XmlRefusal::kEntity, p);
    }
    if (value < 0) return;
    const unsigned long c = static_cast<unsigned long>(value);
    if (c < 0x80) {
      out.text += char(c);
    } else if (c < 0x800) {
      out.text += char(0xC0 | (c >> 6));
      out.text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out.text += char(0xE0 | (c >> 12));
      out.text += char(0x80 | ((c >> 6) & 0x3F));
      out.text += char(0x80 | (c & 0x3F));
    } else {
      out.text += char(0xF0 | (c >> 18));
      out.text += char(0x80 | ((c >> 12) & 0x3F));
      out.text += char(0x80 | ((c >> 6) & 0x3F));
      out.text += char(0x80 | (c & 0x3F));
    }
  }

  // The end tag "</name" at p, or the refusal of another one.
  size_t EndTag(size_t p) {
    size_t i = p + 2, k = 0;
    while (k < name.size() && i < t.size() && t[i] == name[k]) ++i, ++k;
    if (i >= t.size()) return std::string::npos;
    if (k == name.size() && (Space(t[i]) || t[i] == '>')) {
      while (i < t.size() && Space(t[i])) ++i;
      if (i >= t.size()) return std::string::npos;
      if (t[i] == '>') {
        out.ended = true;
        return std::string::npos;
      }
    }
    Refuse(XmlRefusal::kOtherEnd, p);
    return TagEnd(i);
  }

  void Inside(size_t p) {
    while (p != std::string::npos && p < t.size()) {
      const size_t stop = t.find_first_of("<&", p);
      out.text += t.substr(p, stop == std::string::npos ? std::string::npos : stop - p);
      if (stop == std::string::npos) return;
      p = stop;
      if (t[p] == '&') {
        Reference(p, p);
        continue;
      }
      if (p + 1 >= t.size()) return;
      const char c = t[p + 1];
      if (c == '!') {
        bool isCdata;
        std::string cdata;
        p = Bang(p, true, isCdata, cdata);
        if (isCdata) out.text += cdata;
      } else if (c == '?') {
        Refuse(XmlRefusal::kInstruction, p);
        p = After(t.find("?>", p + 2), 2);
      } else if (c == '/') {
        p = EndTag(p);
      } else {
        Refuse(XmlRefusal::kChild, p);
        p = TagEnd(p + 1);
      }
    }
  }
};

// Pieces of prologs and elements, for the built inputs.
const char* const kFragments[] = {"<!DOCTYPE r [",
                                  "<!DOCTYPE r SYSTEM \"x]>'\" [",
                                  "<!DOCTYPE r PUBLIC 'p' \"s\">",
                                  "]>",
                                  "]",
                                  " ",
                                  "<!-- ]> ' <a> -->",
                                  "<?pi ]> \" <a>QUJD</a> ?>",
                                  "<!ENTITY e \"<a>]>\">",
                                  "<!ENTITY % p '\">'>",
                                  "%p;",
                                  "<!ATTLIST a b CDATA \"]>'\">",
                                  "<!NOTATION n SYSTEM '<a>]>'>",
                                  "<!ELEMENT a ANY>",
                                  "<![CDATA[<a>]]>",
                                  "<!-",
                                  "<!E",
                                  "<!ENTITY",
                                  "<",
                                  ">",
                                  "'",
                                  "\"",
                                  "[",
                                  "<?",
                                  "?>",
                                  "-->",
                                  "<r>",
                                  "</r>",
                                  "<a>",
                                  "</a>",
                                  "<a/>",
                                  "<ab x='>'>",
                                  "</ab>",
                                  "<x:y>",
                                  "</x:y>",
                                  "<abc >",
                                  "QUJD",
                                  "RA==",
                                  "&e;",
                                  "&amp;",
                                  "&#60;",
                                  "&#x9;",
                                  "&lt",
                                  "&",
                                  ";",
                                  "&aVeryLongEntityName;",
                                  "<!-- <a> -->",
                                  "\n"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the name and whether the text is built from
  // fragments (one a byte), the second the piece sizes.
  static const std::string kNames[] = {"a", "ab", "x:y", "abc"};
  const std::string& name = kNames[data[0] & 3];
  const size_t piece = 1 + (data[1] % 19);
  std::string text;
  if (data[0] & 4) {
    for (size_t i = 2; i < size; ++i) text += kFragments[data[i] % (sizeof kFragments / sizeof *kFragments)];
  } else {
    text.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  }

  Model model{text, name, {}};
  const size_t inside = model.Outside(0);
  if (inside != std::string::npos) model.Inside(inside);
  Outcome& want = model.out;

  oxtarn::XmlScan scan;
  oxtarn::XmlScanInit(scan, oxtarn::ByteView(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  Outcome got;
  // The scan writes spaces over references to white space inside the element.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&text[0]);
  size_t at = 0;
  bool done = false;
  while (at < text.size() && !done) {
    size_t left = text.size() - at < piece ? text.size() - at : piece;
    while (left > 0 && !done) {
      size_t used = 0;
      const oxtarn::XmlEvent event = oxtarn::XmlScanNext(scan, bytes + at, left, used);
      at += used;
      left -= used;
      if (event == oxtarn::XmlEvent::kStart) {
        got.started = true;
        got.startAt = scan.startAt;
        got.blockAt = at;
      } else if (event == oxtarn::XmlEvent::kText) {
        got.text.append(reinterpret_cast<const char*>(scan.text.data), scan.text.size);
      } else if (event == oxtarn::XmlEvent::kEnd) {
        got.ended = true;
        done = true;
      }
    }
  }
  // An empty element ends at once: the scan says so on the next call.
  if (!done && got.started) {
    size_t used = 0;
    if (oxtarn::XmlScanNext(scan, bytes + at, 0, used) == oxtarn::XmlEvent::kEnd) got.ended = true;
  }
  // A reference to white space whole in a piece comes as spaces, one split
  // between pieces as nothing: spaces are no text.
  got.text.erase(std::remove(got.text.begin(), got.text.end(), ' '), got.text.end());
  want.text.erase(std::remove(want.text.begin(), want.text.end(), ' '), want.text.end());
  got.refusal = scan.refusal;
  got.refusalAt = static_cast<size_t>(scan.refusalAt);
  // Text the model takes from a section or reference cut off by the end of
  // the input is not yet given by the scan: compare only when both ended.
  const bool same = got.started == want.started &&
                    (!want.started || (got.startAt == want.startAt && got.blockAt == want.blockAt)) &&
                    got.ended == want.ended && (!want.ended || got.text == want.text) &&
                    got.refusal == want.refusal &&
                    (want.refusal == XmlRefusal::kNone || got.refusalAt == want.refusalAt);
  if (!same) std::abort();
  return 0;
}
