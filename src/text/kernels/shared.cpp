// What the kernels share, in plain code built for any x86 CPU.
#include "text/kernels/common.h"

namespace oxtarn {
namespace {

bool g_compactReady = false;

}  // namespace

uint64_t g_compactShuffle[2][256];

// For each 8-bit mask, builds a shuffle that gathers the marked byte positions in order and fills
// the rest with 0x80, which reads as zero. For example, mask 0b101 gives bytes 00 02 80 80 80 80
// 80 80.
void PrepareCompactShuffles() {
  if (g_compactReady) return;
  for (unsigned mask = 0; mask < 256; ++mask) {
    uint64_t shuffle = 0;
    unsigned n = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (mask & (1u << bit)) shuffle |= static_cast<uint64_t>(bit) << (8 * n++);
    }
    for (; n < 8; ++n) shuffle |= uint64_t(0x80) << (8 * n);
    g_compactShuffle[0][mask] = shuffle;
    // The high half's indices are shifted to 8..15; filler bytes become 0x88, whose set top bit
    // still reads zero.
    g_compactShuffle[1][mask] = shuffle + 0x0808080808080808ull;
  }
  g_compactReady = true;
}

Base64Bulk FinishBulk(const uint8_t* in, size_t scanned, const uint8_t* pending, size_t count, uint8_t* out,
                      size_t produced) {
  size_t consumed = scanned;
  // Hands back the last count&3 digits, which form no whole group, by stepping back over the input
  // until that many digits are passed. For example, count 10 gives back 2.
  for (size_t giveBack = count & 3; giveBack > 0;) {
    if (kBase64Table.value[in[--consumed]] < 64) --giveBack;
  }
  for (size_t k = 0; k + 4 <= count; k += 4) {
    const uint32_t n = (uint32_t(pending[k]) << 18) | (uint32_t(pending[k + 1]) << 12) |
                       (uint32_t(pending[k + 2]) << 6) | pending[k + 3];
    out[produced] = static_cast<uint8_t>(n >> 16);
    out[produced + 1] = static_cast<uint8_t>(n >> 8);
    out[produced + 2] = static_cast<uint8_t>(n);
    produced += 3;
  }
  return Base64Bulk{consumed, produced};
}

}  // namespace oxtarn
