// The scan is one state machine over bytes. Where a state can only end at a
// few byte values (character data at "<" or "&", a tag at ">" or a quote, a
// comment at ">"), the bytes up to the next of them are passed at vector
// speed; the rest goes byte by byte, which a flood of markup cannot make
// more than linear. Character references to white space lying whole in the
// piece are passed in place (inside the element: overwritten with spaces),
// so that text written with "&#13;" line ends is decoded in long events.
#include "text/xml_scan.h"

#include "text/find.h"
#include "text/utf8.h"

namespace oxtarn {
namespace {

enum State : uint8_t {
  kText,         // outside the element: character data and markup
  kOuterRef,     // outside: after "&"
  kLess,         // after "<"
  kBang,         // after "<!"
  kBangDash,     // after "<!-"
  kBangBracket,  // in "<![CDATA[", `count` bytes of it matched
  kComment,      // in a comment; `count`: the "-" just seen
  kCdataSkip,    // outside: in a CDATA section; `count`: the "]" just seen
  kInstruction,  // in "<?...?>"; `count`: the "?" just seen
  kDeclaration,  // in "<!...>" (a document type declaration), outside its subset
  kSubset,       // in its internal subset, between declarations
  kSubsetLess,   // in the subset, after "<"
  kMarkupDecl,   // in the subset, in "<!ENTITY ...>" and its kin
  kSkipTag,      // in another element's tag, up to its ">"
  kName,         // after "<" and `count` bytes of the name
  kAttributes,   // in the element's start tag, after its name
  kEmpty,        // "<name/>" seen: the end comes next
  kData,         // inside: character data
  kCdata,        // inside: in a CDATA section
  kCdataClose,   // inside: after `count` "]" of a CDATA section
  kEndName,      // inside: after "</" and `count` bytes of the name
  kEndSpace,     // inside: after "</name" and white space
  kReference,    // inside: after "&"
  kDone,
};

constexpr uint8_t kCdataOpen[] = {'[', 'C', 'D', 'A', 'T', 'A', '['};
constexpr uint8_t kBrackets[] = {']', ']'};

bool IsSpace(uint8_t b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

void BeginMark(XmlScan& s, uint64_t at, uint8_t first) {
  s.markAt = at;
  s.mark[0] = first;
  s.markSize = 1;
  s.markOpen = true;
}

// Takes a byte of the construct's name; white space, a quote or its end
// closes it.
void AddMark(XmlScan& s, uint8_t b) {
  if (!s.markOpen) return;
  if (IsSpace(b) || b == '>' || b == '"' || b == '\'' || b == '/' || b == '<' ||
      s.markSize >= kXmlMarkSize - 1) {
    s.markOpen = false;
    return;
  }
  s.mark[s.markSize++] = b;
}

// Copies the construct's bytes into the refusal, while it is the one refused.
void CloseRefusalText(XmlScan& s) {
  if (!s.refusalOpen) return;
  size_t n = 0;
  for (; n < s.markSize && n < kXmlMarkSize - 1; ++n) {
    const uint8_t b = s.mark[n];
    s.refusalText[n] = b >= 0x20 && b < 0x7F ? char(b) : '?';
  }
  s.refusalText[n] = 0;
  s.refusalOpen = false;
}

void Refuse(XmlScan& s, XmlRefusal why) {
  if (s.refusal != XmlRefusal::kNone) return;
  s.refusal = why;
  s.refusalAt = s.markAt;
  s.refusalOpen = true;
}

// Back to character data, inside or outside the element, or to the
// internal subset a comment or instruction was in.
void ToText(XmlScan& s) {
  CloseRefusalText(s);
  s.state = s.subset ? kSubset : s.inside ? kData : kText;
}

// A "<!" that opens neither a comment nor CDATA: a declaration, which the
// byte just read belongs to (the caller looks at it again). Inside the
// element it has no place.
void ToDeclaration(XmlScan& s, bool& again) {
  again = true;
  s.state = s.subset ? kMarkupDecl : kDeclaration;
  s.quote = 0;
  if (s.inside) Refuse(s, XmlRefusal::kDeclaration);
}

// A quote opens or closes an attribute value; true while in one.
bool InQuotes(XmlScan& s, uint8_t b) {
  if (s.quote != 0) {
    if (b == s.quote) s.quote = 0;
    return true;
  }
  if (b == '"' || b == '\'') {
    s.quote = b;
    return true;
  }
  return false;
}

// Whether the mark holds `text`, all of it.
bool MarkIs(const XmlScan& s, const char* text) {
  size_t i = 0;
  for (; text[i] != 0; ++i) {
    if (i >= s.markSize || s.mark[i] != uint8_t(text[i])) return false;
  }
  return i == s.markSize;
}

bool IsNameByte(uint8_t b) {
  return b == '#' || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_' ||
         b == '-' || b == '.' || b == ':' || b >= 0x80;
}

// The five entities every XML document has, by the name in the mark ("&lt"):
// the character, or 0 for another name.
char PredefinedEntity(const XmlScan& s) {
  static const struct {
    const char* name;
    char character;
  } kPredefined[] = {{"&amp", '&'}, {"&lt", '<'}, {"&gt", '>'}, {"&quot", '"'}, {"&apos", '\''}};
  for (const auto& entity : kPredefined) {
    if (MarkIs(s, entity.name)) return entity.character;
  }
  return 0;
}

// "&#N" or "&#xH" (`size` bytes, no ";"): its value, or ~0 when malformed.
uint32_t ReferenceValue(const uint8_t* mark, size_t size) {
  const bool hex = size > 2 && mark[2] == 'x';
  size_t i = hex ? 3 : 2;
  if (i >= size) return ~uint32_t(0);
  uint32_t value = 0;
  for (; i < size; ++i) {
    const uint8_t b = mark[i];
    uint32_t digit;
    if (b >= '0' && b <= '9') {
      digit = b - '0';
    } else if (hex && (b | 0x20) >= 'a' && (b | 0x20) <= 'f') {
      digit = (b | 0x20) - 'a' + 10;
    } else {
      return ~uint32_t(0);
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0x10FFFF) return ~uint32_t(0);
  }
  return value;
}

bool IsSpaceValue(uint32_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// Where the name of a reference from "&" at `in` ends, as kReference and
// kOuterRef take it (name bytes while the mark has room): the byte that
// ends it, or `size` when the piece ends first.
size_t ReferenceNameEnd(const uint8_t* in, size_t size) {
  size_t j = 1;
  while (j < size && j < kXmlMarkSize - 1 && IsNameByte(in[j])) ++j;
  return j;
}

// A character reference to white space from "&" at `in`, ";" included and
// whole in the piece: its size, or 0 for anything else, which the state
// machine reads (and refuses) as before.
size_t SpaceReferenceSize(const uint8_t* in, size_t size) {
  if (size < 2 || in[1] != '#') return 0;
  // The common line ends first: "&#13;" and "&#10;".
  if (size >= 5 && in[4] == ';' && in[2] == '1' && (in[3] == '3' || in[3] == '0')) return 5;
  const size_t end = ReferenceNameEnd(in, size);
  if (end == size || in[end] != ';' || !IsSpaceValue(ReferenceValue(in, end))) return 0;
  return end + 1;
}

// How many bytes from `in` on repeat the `n` before them, in whole copies:
// a flood of one reference passed at once. `in - n` is readable.
size_t RepeatedBytes(const uint8_t* in, size_t size, size_t n) {
  const uint8_t* before = in - n;
  size_t j = 0;
  while (j < size && in[j] == before[j]) ++j;
  return j - j % n;
}

// Character data inside the element, up to the next "<" or "&" that is not
// a reference to white space whole in the piece. Those are overwritten with
// spaces, which the decoder skips as the white space they stand for: no
// other reader of the window looks at the element's text again (a raw pass
// reads the input anew). A reference split between pieces ends the text.
size_t PassData(uint8_t* in, size_t size) {
  size_t i = FindEitherByte(in, size, '<', '&');
  while (i < size && in[i] == '&') {
    const size_t n = SpaceReferenceSize(in + i, size - i);
    if (n == 0) break;
    size_t end = i + n;
    if (end < size && in[end] == '&') end += RepeatedBytes(in + end, size - end, n);
    if (end - i == 5) {  // the common one, without a call
      __builtin_memcpy(in + i, "    ", 4);
      in[i + 4] = ' ';
      i = end;
    }
    for (; i < end; ++i) in[i] = ' ';
    i += FindEitherByte(in + i, size - i, '<', '&');
  }
  return i;
}

// A character reference outside the element, from "&" at `in`, whole in the
// piece ("&#" and its name, and ";" when it ends it): its size, or 0. It can
// hide no markup, so it is passed as kOuterRef would pass it, refusing
// nothing.
size_t OuterCharReferenceSize(const uint8_t* in, size_t size) {
  if (size < 2 || in[0] != '&' || in[1] != '#') return 0;
  const size_t end = ReferenceNameEnd(in, size);
  if (end == size) return 0;
  return end + (in[end] == ';');
}

// In a comment, CDATA section or processing instruction only ">" can end
// it, after a run of `closer` ("-", "]", "?") the state counts: the bytes up
// to the next ">" are passed, the run counted from their end.
size_t PassToClose(XmlScan& s, const uint8_t* in, size_t size, uint8_t closer) {
  const size_t n = FindEitherByte(in, size, '>', '>');
  size_t run = 0;
  while (run < n && in[n - 1 - run] == closer) ++run;
  const size_t count = (run < n ? 0 : s.count) + run;
  s.count = count < 2 ? uint32_t(count) : 2;  // only "two or more" matters
  return n;
}

// The bytes the state can pass without a change but to its counts: up to
// the bytes that could end it. 0 where the state has no such pass.
size_t Pass(XmlScan& s, const uint8_t* in, size_t size) {
  switch (s.state) {
    case kComment:
      return PassToClose(s, in, size, '-');
    case kCdataSkip:
      return PassToClose(s, in, size, ']');
    case kInstruction:
      return PassToClose(s, in, size, '?');
    case kSubset:
      return FindEitherByte(in, size, '<', ']');
    case kSkipTag:
    case kAttributes: {
      if (s.markOpen && s.state == kSkipTag) return 0;  // the name is still being taken
      if (s.quote != 0) return FindEitherByte(in, size, s.quote, s.quote);
      const size_t n = FindAnyByte(in, size, '>', '"', '\'');
      if (n > 0 && s.state == kAttributes) s.slash = in[n - 1] == '/';
      return n;
    }
    default:
      return 0;
  }
}

// A reference ended by ";": white space gives nothing; any other character
// is refused, and resolved into `resolved` for a tolerant reading. The
// size of the text it gives.
size_t ResolveReference(XmlScan& s) {
  uint32_t c = ~uint32_t(0);
  if (s.markSize > 1 && s.mark[1] == '#') {
    c = ReferenceValue(s.mark, s.markSize);
    if (IsSpaceValue(c)) return 0;
    Refuse(s, XmlRefusal::kReference);
  } else {
    if (const char predefined = PredefinedEntity(s)) c = uint8_t(predefined);
    Refuse(s, XmlRefusal::kEntity);
  }
  if (c == ~uint32_t(0)) return 0;
  return size_t(PutUtf8(c, s.resolved) - s.resolved);
}

XmlEvent Text(XmlScan& s, const uint8_t* bytes, size_t size, uint64_t at) {
  s.text = ByteView(bytes, size);
  s.textAt = at;
  return XmlEvent::kText;
}

// One byte of markup at `at`; returns an event or kNeedMore. `again` asks for
// the byte to be looked at once more, in the state it leads to.
XmlEvent Step(XmlScan& s, uint8_t b, uint64_t at, bool& again) {
  switch (s.state) {
    case kLess:
      if (b == '!') {
        s.mark[s.markSize++] = b;  // after "<": there is room
        s.state = kBang;
      } else if (b == '?') {
        s.mark[s.markSize++] = b;
        if (s.inside) Refuse(s, XmlRefusal::kInstruction);
        s.state = kInstruction;
        s.count = 0;
      } else if (b == '/' && s.inside) {
        s.mark[s.markSize++] = b;
        s.state = kEndName;
        s.count = 0;
      } else if (!s.inside && !s.name.empty() && b == s.name[0]) {
        AddMark(s, b);
        s.state = kName;
        s.count = 1;
      } else {
        // Looked at again in the tag: it may open a quote.
        if (s.inside) Refuse(s, XmlRefusal::kChild);
        again = true;
        s.state = kSkipTag;
        s.quote = 0;
      }
      return XmlEvent::kNeedMore;
    case kBang:
      // A byte goes into the mark where it is taken, not where it is looked
      // at again: the declaration's name is whole there.
      if (b == '-') {
        AddMark(s, b);
        s.state = kBangDash;
      } else if (b == '[') {
        AddMark(s, b);
        s.state = kBangBracket;
        s.count = 1;
      } else {
        ToDeclaration(s, again);
      }
      return XmlEvent::kNeedMore;
    case kBangDash:
      s.count = 0;
      if (b == '-') {
        AddMark(s, b);
        s.state = kComment;
      } else {
        ToDeclaration(s, again);
      }
      return XmlEvent::kNeedMore;
    case kBangBracket:
      if (b == kCdataOpen[s.count]) {
        AddMark(s, b);
        if (++s.count == sizeof kCdataOpen) {
          s.state = s.inside && !s.subset ? kCdata : kCdataSkip;
          s.count = 0;
        }
      } else {
        ToDeclaration(s, again);
      }
      return XmlEvent::kNeedMore;
    case kComment:
      if (b == '>' && s.count >= 2) {
        ToText(s);
      } else {
        s.count = b == '-' ? s.count + 1 : 0;
      }
      return XmlEvent::kNeedMore;
    case kCdataSkip:
      if (b == '>' && s.count >= 2) {
        ToText(s);
      } else {
        s.count = b == ']' ? s.count + 1 : 0;
      }
      return XmlEvent::kNeedMore;
    case kInstruction:
      if (b == '>' && s.count >= 1) {
        ToText(s);
      } else {
        s.count = b == '?' ? 1 : 0;
      }
      return XmlEvent::kNeedMore;
    case kDeclaration:
      AddMark(s, b);
      if (InQuotes(s, b)) return XmlEvent::kNeedMore;
      if (b == '[') {
        CloseRefusalText(s);  // the subset's markup takes the mark
        s.subset = true;
        s.state = kSubset;
      } else if (b == '>') {
        ToText(s);
      }
      return XmlEvent::kNeedMore;
    case kSubset:
      // Markup declarations, comments, processing instructions, white space
      // and parameter-entity references ("%name;", plain bytes here).
      if (b == '<') {
        BeginMark(s, at, b);
        s.state = kSubsetLess;
      } else if (b == ']') {
        s.subset = false;
        s.state = kDeclaration;
        s.quote = 0;
      }
      return XmlEvent::kNeedMore;
    case kSubsetLess:
      if (b == '!') {
        s.mark[s.markSize++] = b;  // after "<": there is room
        s.state = kBang;
      } else if (b == '?') {
        s.mark[s.markSize++] = b;
        s.state = kInstruction;
        s.count = 0;
      } else {
        again = true;
        s.state = kMarkupDecl;
        s.quote = 0;
      }
      return XmlEvent::kNeedMore;
    case kMarkupDecl:
      // Its literals may hold ">" and "]".
      AddMark(s, b);
      if (!InQuotes(s, b) && b == '>') {
        // An entity may hold markup: the element a parser finds could lie
        // in its text, where this scan never looks.
        if (MarkIs(s, "<!ENTITY")) Refuse(s, XmlRefusal::kEntityDeclaration);
        ToText(s);
      }
      return XmlEvent::kNeedMore;
    case kOuterRef: {
      // Only an entity of the document's own could hold markup.
      const bool taken = IsNameByte(b) && s.markSize < kXmlMarkSize - 1;
      if (taken) {
        s.mark[s.markSize++] = b;
        return XmlEvent::kNeedMore;
      }
      const bool known = (s.markSize > 1 && s.mark[1] == '#') || (b == ';' && PredefinedEntity(s) != 0);
      if (b == ';' && s.markSize < kXmlMarkSize - 1) s.mark[s.markSize++] = b;
      if (!known) Refuse(s, XmlRefusal::kEntityBefore);
      ToText(s);
      again = b != ';';
      return XmlEvent::kNeedMore;
    }
    case kSkipTag:
      AddMark(s, b);
      if (!InQuotes(s, b) && b == '>') ToText(s);
      return XmlEvent::kNeedMore;
    case kName:
      if (s.count < s.name.size) {
        if (b == s.name[s.count]) {
          ++s.count;
        } else {
          again = true;
          s.state = kSkipTag;
          s.quote = 0;
        }
      } else if (IsSpace(b) || b == '/' || b == '>') {
        again = true;
        s.state = kAttributes;
        s.quote = 0;
        s.slash = false;
        s.startAt = s.markAt;
      } else {
        again = true;
        s.state = kSkipTag;
        s.quote = 0;
      }
      return XmlEvent::kNeedMore;
    case kAttributes:
      if (InQuotes(s, b)) return XmlEvent::kNeedMore;
      if (b == '>') {
        s.inside = true;
        s.state = s.slash ? kEmpty : kData;
        return XmlEvent::kStart;
      }
      s.slash = b == '/';
      return XmlEvent::kNeedMore;
    case kCdataClose:
      if (b == ']' && s.count == 2) return Text(s, kBrackets, 1, at - 2);
      if (b == ']') {
        ++s.count;
        return XmlEvent::kNeedMore;
      }
      again = true;
      s.state = kCdata;
      if (b == '>' && s.count == 2) {
        again = false;
        s.state = kData;
        return XmlEvent::kNeedMore;
      }
      return Text(s, kBrackets, s.count, at - s.count);
    case kEndName:
      if (s.count < s.name.size && b == s.name[s.count]) {
        AddMark(s, b);
        ++s.count;
        return XmlEvent::kNeedMore;
      }
      if (s.count == s.name.size && (IsSpace(b) || b == '>')) {
        again = true;
        s.state = kEndSpace;
        return XmlEvent::kNeedMore;
      }
      Refuse(s, XmlRefusal::kOtherEnd);
      again = true;
      s.state = kSkipTag;
      s.quote = 0;
      return XmlEvent::kNeedMore;
    case kEndSpace:
      if (b == '>') {
        s.state = kDone;
        return XmlEvent::kEnd;
      }
      if (!IsSpace(b)) {
        Refuse(s, XmlRefusal::kOtherEnd);
        again = true;
        s.state = kSkipTag;
        s.quote = 0;
      }
      return XmlEvent::kNeedMore;
    case kReference: {
      if (b == ';') {
        const size_t n = ResolveReference(s);
        if (s.markSize < kXmlMarkSize - 1) s.mark[s.markSize++] = ';';
        ToText(s);
        return n == 0 ? XmlEvent::kNeedMore : Text(s, s.resolved, n, s.markAt);
      }
      if (IsNameByte(b) && s.markSize < kXmlMarkSize - 1) {
        s.mark[s.markSize++] = b;
        return XmlEvent::kNeedMore;
      }
      // No ";" in reach: not a reference, and dropped.
      Refuse(s, s.markSize > 1 && s.mark[1] == '#' ? XmlRefusal::kReference : XmlRefusal::kEntity);
      ToText(s);
      again = true;
      return XmlEvent::kNeedMore;
    }
    default:
      return XmlEvent::kNeedMore;
  }
}

}  // namespace

void XmlScanInit(XmlScan& scan, ByteView name) {
  scan = XmlScan();
  scan.name = name;
  scan.state = kText;
}

void XmlScanRestart(XmlScan& scan, uint64_t position) {
  const XmlScan kept = scan;
  XmlScanInit(scan, kept.name);
  scan.position = position;
  if (kept.refusal == XmlRefusal::kNone || kept.refusalAt >= position) return;
  scan.refusal = kept.refusal;
  scan.refusalAt = kept.refusalAt;
  for (size_t i = 0; i < kXmlMarkSize; ++i) scan.refusalText[i] = kept.refusalText[i];
}

XmlEvent XmlScanNext(XmlScan& s, uint8_t* in, size_t size, size_t& used) {
  size_t i = 0;
  XmlEvent event = XmlEvent::kNeedMore;
  while (i < size && event == XmlEvent::kNeedMore) {
    const uint64_t at = s.position + i;
    if (s.state == kText) {
      i += FindEitherByte(in + i, size - i, '<', '&');
      if (i == size) break;
      if (const size_t n = OuterCharReferenceSize(in + i, size - i)) {
        i += n + RepeatedBytes(in + i + n, size - i - n, n);
        continue;
      }
      BeginMark(s, s.position + i, in[i]);
      s.state = in[i++] == '<' ? kLess : kOuterRef;
    } else if (s.state == kData) {
      const size_t next = PassData(in + i, size - i);
      if (next > 0) {
        event = Text(s, in + i, next, at);
        i += next;
        break;
      }
      BeginMark(s, at, in[i]);
      s.state = in[i++] == '<' ? kLess : kReference;
    } else if (s.state == kCdata) {
      const size_t next = FindEitherByte(in + i, size - i, ']', ']');
      if (next > 0) {
        event = Text(s, in + i, next, at);
        i += next;
        break;
      }
      ++i;
      s.state = kCdataClose;
      s.count = 1;
    } else if (s.state == kEmpty) {
      s.state = kDone;
      event = XmlEvent::kEnd;
    } else if (s.state == kDone) {
      event = XmlEvent::kEnd;
    } else if (const size_t passed = Pass(s, in + i, size - i)) {
      i += passed;
    } else {
      bool again = false;
      event = Step(s, in[i], at, again);
      if (!again) ++i;
    }
  }
  if (s.state == kEmpty && event == XmlEvent::kNeedMore) {
    s.state = kDone;
    event = XmlEvent::kEnd;
  }
  used = i;
  s.position += i;
  return event;
}

const char* DescribeXmlRefusal(XmlRefusal refusal) {
  switch (refusal) {
    case XmlRefusal::kChild:
      return "a child element";
    case XmlRefusal::kOtherEnd:
      return "the end tag of another element";
    case XmlRefusal::kEntity:
      return "an entity reference";
    case XmlRefusal::kReference:
      return "a character reference to a character other than white space";
    case XmlRefusal::kInstruction:
      return "a processing instruction";
    case XmlRefusal::kDeclaration:
      return "a markup declaration";
    case XmlRefusal::kEntityDeclaration:
      return "an entity declaration";
    case XmlRefusal::kEntityBefore:
      return "an entity reference";
    case XmlRefusal::kNone:
      break;
  }
  return "";
}

}  // namespace oxtarn
