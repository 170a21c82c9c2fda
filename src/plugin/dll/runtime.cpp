// The four memory routines the compiler may call on its own (block copies,
// zeroing, structure compares) even where the source never names them. The
// DLL links no C runtime, so they live here. This file is compiled with
// -ffreestanding -fno-tree-loop-distribute-patterns, which keeps GCC from
// turning a loop here back into a call to the routine it is in.
//
// Copies and fills are x86's string instructions, as C libraries use them
// for large blocks: `rep movsb` and `rep stosb` move whole cache lines on
// every processor since Ivy Bridge (ERMSB), where a byte loop moves one byte
// a cycle. The inflater's history (32 KiB per room) goes through memmove.
// A copy backwards, needed only when the source overlaps the destination's
// start, runs with the direction flag set, slowly but rarely; the flag is
// cleared again as the calling convention requires.
#include <cstddef>

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  // Forwards unless the destination starts inside the source: `rep movsb`
  // moves byte after byte, so a destination below the source is safe.
  if (d <= s || d >= s + count) {
    asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  } else {
    d += count - 1;
    s += count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  }
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; count > 0; --count, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

}  // extern "C"
