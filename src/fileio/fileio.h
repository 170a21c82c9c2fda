// Whole-file access: a file is read into one buffer with one read, and
// written with one write.
#pragma once

#include <cstdint>

#include "common/buffer.h"
#include "common/host_char.h"
#include "fileio/backend.h"

namespace oxtarn {

// Largest content held: sizes are 32-bit and negative counts read nothing.
constexpr uint32_t kMaxContentSize = 0x7FFFFFFFu;

// Reads from the handle's current position to its end into `text` (emptied
// first). Empty for no handle, an empty or oversized file, or when memory runs
// out. A pipe or device is read in chunks until its end.
void ReadHandleToString(FileHandle handle, ByteBuffer& text);

// Reads a whole named file into `text`; "CON" in any letter case is standard
// input, read from its current position. Empty when the file cannot be read.
void ReadFileToString(HostText name, ByteBuffer& text);

// Creates or truncates the named file (the name ends at its first zero) and
// writes `count` bytes with one write. Returns the bytes written; 0 when it
// cannot be created. A regular file that got fewer bytes than asked is removed.
uint32_t WriteBufferToFile(HostText name, const uint8_t* buffer, uint32_t count);

// True when every byte of `data` was written.
bool WriteStringToFile(HostText name, ByteView data);

template <typename Char>
constexpr Char LowerAscii(Char c) {
  return (c >= Char('A') && c <= Char('Z')) ? Char(c + 0x20) : c;
}

// Equal ignoring the letter case of "A" to "Z" only.
template <typename Char>
bool SameTextAscii(View<Char> a, View<Char> b) {
  if (a.size != b.size) return false;
  for (size_t i = 0; i < a.size; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// "CON" in any letter case: the name of standard input, as a request gives it.
template <typename Char>
bool IsStandardInputName(View<Char> name) {
  static constexpr AsciiLiteral<Char, 4> kConsole("CON");
  return SameTextAscii(name, kConsole.view());
}

}  // namespace oxtarn
