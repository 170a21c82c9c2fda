// File names as the operating system takes them.
#pragma once

#include "common/buffer.h"
#include "common/host_char.h"

namespace oxtarn {

// The name up to its first zero, zero-terminated for the system. An empty
// name gives false, so that it fails like any name that cannot be opened on
// every system (not every Windows-like one fails it by itself).
inline bool TerminatedName(HostText name, Buffer<HostChar>& path) {
  const size_t end = FindElement(name, HostChar(0));
  if (end != kNotFound) name = name.Head(end);
  if (name.empty() || !path.Allocate(name.size + 1)) return false;
  for (size_t i = 0; i < name.size; ++i) path.data()[i] = name[i];
  path.data()[name.size] = HostChar(0);
  return true;
}

// True for a name that is empty up to its first zero: no file has it.
inline bool IsEmptyName(HostText name) { return name.empty() || name[0] == HostChar(0); }

// The letter in lower case, for "A" to "Z" only.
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
