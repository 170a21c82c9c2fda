/*
 * Writes n's decimal digits, most significant first, each digit found by counting how often its
 * power of ten subtracts.
 */
#include "common/text_line.h"

namespace oxtarn {

void TextLine::Number(uint64_t n) {
  uint64_t powers[20];
  size_t count = 0;
  for (uint64_t power = 1;; power *= 10) {
    powers[count++] = power;
    // Stops at 10^19, the largest power of ten a 64-bit value holds, so power * 10 is never
    // computed past it.
    if (count == 20 || power * 10 > n) break;
  }
  while (count > 0) {
    const uint64_t power = powers[--count];
    char digit = '0';
    for (; n >= power; n -= power) ++digit;
    Put(HostChar(digit));
  }
}

}  // namespace oxtarn
