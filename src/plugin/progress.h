// The arithmetic behind the installer's status line while an extraction
// runs: which figure to show for the bytes read so far, when to show it, and
// the line itself. Freestanding; the window calls live in host/window.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/host_char.h"

namespace oxtarn {

// The input's size when the engine cannot know it (a pipe, standard input).
constexpr uint64_t kUnknownSize = ~uint64_t(0);

// The status line changes at most this often, in milliseconds: about ten
// times a second, like the installer's own extraction.
constexpr uint32_t kProgressInterval = 100;

// What the line shows for `done` bytes of an input of `size`: a percentage
// (0 to 100) when the size is known, else the KiB read so far.
uint32_t ProgressFigure(uint64_t done, uint64_t size);

// The figure last shown and when (a millisecond tick count, which may wrap).
struct ProgressThrottle {
  bool shown = false;
  uint32_t figure = 0;
  uint32_t at = 0;
};

// True, and remembered as shown, when `figure` differs from the one shown
// last and kProgressInterval has passed since then (always for the first).
bool TakeProgressTurn(ProgressThrottle& throttle, uint32_t figure, uint32_t now);

// The last part of a path: what follows its last "\" or "/".
HostText LeafName(HostText path);

// What FormatProgress is given for a call that inflates nothing.
constexpr uint64_t kNotInflating = ~uint64_t(0);

// `lead` `name` "... " then "42%" when `percent`, else the KiB figure as
// "512 KB", or from 10 MiB on as "12.3 MB" (in tenths, rounded down); then,
// unless `inflated` is kNotInflating, the bytes inflated so far in the same
// units, as " (12.3 MB)". Cut to `capacity` characters. Returns the length.
size_t FormatProgress(HostText lead, HostText name, uint32_t figure, bool percent, uint64_t inflated,
                      HostChar* out, size_t capacity);

}  // namespace oxtarn
