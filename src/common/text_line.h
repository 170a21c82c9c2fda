// One line of text built in a fixed buffer of the caller's, for results and
// status lines: what does not fit is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/host_char.h"

namespace oxtarn {

struct TextLine {
  HostChar* out;
  size_t capacity;
  size_t size = 0;

  void Put(HostChar c) {
    if (size < capacity) out[size++] = c;
  }
  void Add(const char* ascii) {
    while (*ascii != 0) Put(HostChar(*ascii++));
  }
  void Add(HostText text) {
    for (HostChar c : text) Put(c);
  }
  // By subtraction of powers of ten: a 64-bit division would pull the
  // compiler's helper into the 32-bit plug-in. Out of line: every message
  // and the status line call it.
  void Number(uint64_t n);
};

}  // namespace oxtarn
