#include "text/base64.h"
#include "text/base64_table.h"

namespace oxtarn {
namespace {

constexpr uint8_t kPad = kBase64Pad;
constexpr uint8_t kSkip = kBase64Skip;
constexpr const Base64Table& kTable = kBase64Table;

// A pad takes part in the formulas as the 16-bit value -1 widened to 32 bits,
// so shifting it right moves ones in from the top.
constexpr uint32_t SlotValue(uint8_t v) { return v == kPad ? 0xFFFFFFFFu : v; }

// Emits the bytes of one group of four values; false when a pad in the third
// or fourth slot ends all decoding.
inline bool EmitGroup(const uint32_t slot[4], uint8_t* out, size_t& o) {
  out[o++] = static_cast<uint8_t>((slot[0] << 2) | (slot[1] >> 4));
  if (slot[2] == 0xFFFFFFFFu) return false;
  out[o++] = static_cast<uint8_t>((slot[1] << 4) | (slot[2] >> 2));
  if (slot[3] == 0xFFFFFFFFu) return false;
  out[o++] = static_cast<uint8_t>((slot[2] << 6) | slot[3]);
  return true;
}

}  // namespace

size_t DecodeBase64Scalar(const uint8_t* in, size_t size, uint8_t* out) {
  uint32_t slot[4];
  unsigned filled = 0;
  unsigned digitsMod4 = 0;  // alphabet bytes other than "=", modulo 4
  size_t o = 0;
  size_t i = 0;
  while (i < size) {
    if (filled == 0) {
      // Whole groups of four digits: the bulk of any well-formed line. Reads
      // a group before writing its bytes, which keeps in-place decoding safe.
      while (i + 4 <= size) {
        const uint32_t a = kTable.value[in[i]], b = kTable.value[in[i + 1]];
        const uint32_t c = kTable.value[in[i + 2]], d = kTable.value[in[i + 3]];
        if ((a | b | c | d) >= 64) break;
        out[o] = static_cast<uint8_t>((a << 2) | (b >> 4));
        out[o + 1] = static_cast<uint8_t>((b << 4) | (c >> 2));
        out[o + 2] = static_cast<uint8_t>((c << 6) | d);
        o += 3;
        i += 4;
      }
      if (i == size) break;
    }
    const uint8_t v = kTable.value[in[i++]];
    if (v == kSkip) continue;
    if (v != kPad) digitsMod4 = (digitsMod4 + 1) & 3;
    slot[filled++] = SlotValue(v);
    if (filled == 4) {
      if (!EmitGroup(slot, out, o)) return o;
      filled = 0;
    }
  }
  // Pads that complete the digit count to a multiple of four are appended; a
  // group they do not complete is dropped, and so are pads left over.
  const unsigned appended = (4 - digitsMod4) & 3;
  if (filled > 0 && filled + appended >= 4) {
    while (filled < 4) slot[filled++] = SlotValue(kPad);
    EmitGroup(slot, out, o);
  }
  return o;
}

}  // namespace oxtarn
