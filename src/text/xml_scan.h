// A streaming scan for the character data of one XML element: the first
// element named as given, outside comments, CDATA sections, processing
// instructions and the document type declaration (its internal subset read
// as a parser reads it: comments, processing instructions and quoted
// literals skipped whole). Entities are not expanded: where one could move
// the element, that is refused before it. The text arrives in pieces
// of any size; a marker or reference split between two pieces is carried over
// in a few bytes of state. Plain data, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/view.h"

namespace oxtarn {

// What a strict reading refuses: inside the element, or before it where a
// parser that expands entities could find another element.
enum class XmlRefusal : uint8_t {
  kNone,
  kChild,        // a child element's start tag
  kOtherEnd,     // an end tag with another name
  kEntity,       // an entity reference, such as "&amp;"
  kReference,    // a character reference to anything but white space
  kInstruction,  // a processing instruction
  kDeclaration,  // "<!" that starts neither a comment nor CDATA
  // Before the element:
  kEntityDeclaration,  // "<!ENTITY" in the internal subset
  kEntityBefore,       // a reference other than "&amp;" and its kin, or "&#..."
};

enum class XmlEvent : uint8_t {
  kNeedMore,  // the piece is used up: feed the next
  kStart,     // the element's start tag ended (at the scan's position)
  kText,      // character data: `XmlScan::text`
  kEnd,       // the element ended: its end tag, or "/>" of an empty one
};

constexpr size_t kXmlMarkSize = 16;

struct XmlScan {
  ByteView name;      // the element's name, prefix included
  uint64_t position;  // bytes scanned so far
  uint8_t state;
  uint8_t quote;   // the open quote of an attribute value, or 0
  bool inside;     // past the element's start tag
  bool subset;     // in a document type declaration's internal subset
  bool slash;      // "/" last in the start tag: an empty element
  uint32_t count;  // name bytes matched, "-" or "]" seen, nesting depth
  // The markup or reference being read, from its "<" or "&" (cut short).
  uint64_t markAt;
  uint8_t mark[kXmlMarkSize];
  uint8_t markSize;
  bool markOpen;  // still taking its name's bytes
  // The element's start tag, from its "<".
  uint64_t startAt;
  // The text of a kText event: bytes of the piece, or of `resolved` (a
  // reference's character, as UTF-8, or "]" of a CDATA section); `textAt`
  // is its offset.
  ByteView text;
  uint64_t textAt;
  uint8_t resolved[4];
  // The first thing a strict reading refuses, where, and its first bytes
  // (zero-terminated, printable ASCII).
  XmlRefusal refusal;
  bool refusalOpen;  // its bytes are still being taken
  uint64_t refusalAt;
  char refusalText[kXmlMarkSize];
};

void XmlScanInit(XmlScan& scan, ByteView name);

// Begins the scan again at `position`, in character data outside the
// element (after another element's end), keeping what it refused before
// there: an entity the prolog declared still counts.
void XmlScanRestart(XmlScan& scan, uint64_t position);

// Scans from `in` and stops at the next event; `used` says how many bytes
// of the piece it took. Inside the element, a character reference to white
// space that lies whole in the piece is overwritten with as many spaces, so
// that the text event runs on over it (its offsets unchanged); a text
// event's white space is no text. Before kStart nothing is text; after kEnd the scan
// is over. A refusal is noted, and the scan goes on as a tolerant reading
// does: a child's markup skipped, references resolved.
XmlEvent XmlScanNext(XmlScan& scan, uint8_t* in, size_t size, size_t& used);

// In words, as a result line names it ("a child element").
const char* DescribeXmlRefusal(XmlRefusal refusal);

}  // namespace oxtarn
