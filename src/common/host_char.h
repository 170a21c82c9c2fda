// The character type of the installer's strings: bytes in the ANSI code page,
// or UTF-16 code units in Unicode builds. Names and requests use it; the
// input's content and the markers are always bytes.
#pragma once

#include <cstdint>

#include "common/view.h"

namespace oxtarn {

#if defined(OXTARN_UNICODE)
using HostChar = wchar_t;  // only the Windows builds are Unicode
#else
using HostChar = char;
#endif

using HostText = View<HostChar>;

// A view of an ASCII literal in the host's character type, for tests and for
// names the code itself spells ("CON").
template <typename Char, size_t N>
struct AsciiLiteral {
  Char text[N] = {};
  constexpr explicit AsciiLiteral(const char (&ascii)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = static_cast<Char>(ascii[i]);
  }
  constexpr View<Char> view() const { return View<Char>(text, N - 1); }
};

}  // namespace oxtarn
