// The request string: fields separated by "|", of which 1 is the input name,
// 2 the tag name and 3 the output name. A field counts only when a separator
// follows it.
#pragma once

#include "common/host_char.h"
#include "common/view.h"

namespace oxtarn {

// Field `index` (negative counts as 0): the text between the index-th and
// the next separator. Empty unless at least index + 1 separators occur. A
// view into `text`.
template <typename Char>
View<Char> GetField(View<Char> text, Char separator, int index) {
  for (int skipped = 0; skipped < index; ++skipped) {
    const size_t at = FindElement(text, separator);
    if (at == kNotFound) break;
    text = text.Tail(at + 1);
  }
  const size_t end = FindElement(text, separator);
  return end == kNotFound ? View<Char>() : text.Head(end);
}

// Handles "|input|tag|output|" through the streaming engine. Reports nothing:
// when the input cannot be read or holds no start marker, no output file is
// created or touched.
void ProcessRequest(HostText request);

}  // namespace oxtarn
