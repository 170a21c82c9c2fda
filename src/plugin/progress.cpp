#include "plugin/progress.h"

#include "common/text_line.h"

namespace oxtarn {

uint32_t ProgressFigure(uint64_t done, uint64_t size) {
  if (size == kUnknownSize) {
    const uint64_t kib = done >> 10;
    return kib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kib);
  }
  if (done >= size) return 100;
  // Below 2^57 bytes done * 100 fits in 64 bits; beyond, both lose the same
  // low bits first.
  while (size >= (uint64_t(1) << 57)) {
    size >>= 8;
    done >>= 8;
  }
  const uint64_t scaled = done * 100;
  // A 64-bit CPU divides in one instruction.
  if (sizeof(void*) == 8) return static_cast<uint32_t>(scaled / size);
  // On a 32-bit one a 64-bit division would pull the compiler's helper, and
  // its unwind table, into the plug-in: the figure, below 100, is found bit
  // by bit. (q + bit) * size stays below 2^64, for q + bit < 128.
  uint32_t q = 0;
  for (uint32_t bit = 64; bit != 0; bit >>= 1) {
    if ((q + bit) * size <= scaled) q += bit;
  }
  return q;
}

bool TakeProgressTurn(ProgressThrottle& throttle, uint32_t figure, uint32_t now) {
  if (throttle.shown && (figure == throttle.figure || now - throttle.at < kProgressInterval)) return false;
  throttle.shown = true;
  throttle.figure = figure;
  throttle.at = now;
  return true;
}

HostText LeafName(HostText path) {
  size_t from = path.size;
  while (from > 0 && path[from - 1] != HostChar('\\') && path[from - 1] != HostChar('/')) --from;
  return path.Tail(from);
}

namespace {

// Below 10 MiB a size reads in KB (a pipe's progress, the bytes inflated),
// from there on in MB.
constexpr uint32_t kKibShownUpTo = 10 * 1024;

void AddSize(TextLine& line, uint32_t kib) {
  if (kib < kKibShownUpTo) {
    line.Number(kib);
    line.Add(" KB");
    return;
  }
  line.Number(kib >> 10);
  line.Put(HostChar('.'));
  line.Number((kib & 1023) * 10 >> 10);
  line.Add(" MB");
}

}  // namespace

size_t FormatProgress(HostText lead, HostText name, uint32_t figure, bool percent, uint64_t inflated,
                      HostChar* out, size_t capacity) {
  TextLine line{out, capacity};
  line.Add(lead);
  line.Add(name);
  line.Add("... ");
  if (percent) {
    line.Number(figure);
    line.Put(HostChar('%'));
  } else {
    AddSize(line, figure);
  }
  if (inflated != kNotInflating) {
    line.Add(" (");
    AddSize(line, ProgressFigure(inflated, kUnknownSize));
    line.Put(HostChar(')'));
  }
  return line.size;
}

}  // namespace oxtarn
