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
  // compiler's helper into the 32-bit plug-in.
  void Number(uint64_t n) {
    uint64_t powers[20];
    size_t count = 0;
    for (uint64_t power = 1;; power *= 10) {
      powers[count++] = power;
      if (count == 20 || power * 10 > n) break;
    }
    while (count > 0) {
      const uint64_t power = powers[--count];
      char digit = '0';
      for (; n >= power; n -= power) ++digit;
      Put(HostChar(digit));
    }
  }
};

}  // namespace oxtarn
