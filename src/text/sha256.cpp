// SHA-256 as FIPS 180-4 states it, kept small for the plug-in: one loop over
// the 64 rounds, the message schedule in a ring of 16 words. Where the CPU
// has the SHA extensions, their kernel compresses the blocks instead.
#include "text/sha256.h"

#include "text/cpu.h"
#include "text/kernels/kernels.h"

// The build says whether it has the SHA extensions' kernel.
#if !defined(OXTARN_KERNEL_SHA_NI)
#define OXTARN_KERNEL_SHA_NI 0
#endif

namespace oxtarn {

const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

// Zero until the first block looks at the CPU: plain data, no constructor.
Sha256Kernel g_bestKernel = Sha256Kernel::kAuto;
Sha256Kernel g_forcedKernel = Sha256Kernel::kAuto;

constexpr uint32_t kInitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr size_t kBlockSize = 64;
constexpr size_t kLengthOffset = kBlockSize - 8;  // where the bit count goes in the last block

inline uint32_t RotateRight(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBigEndian(uint32_t value, uint8_t* p) {
  for (int i = 3; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// Compresses `count` whole blocks at `data` into `state`.
void CompressBlocksPortable(uint32_t state[8], const uint8_t* data, size_t count) {
  for (; count > 0; --count, data += kBlockSize) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t w[16];
    for (unsigned i = 0; i < 64; ++i) {
      uint32_t word;
      if (i < 16) {
        word = LoadBigEndian(data + 4 * i);
      } else {
        // W[i] from W[i-16], W[i-15], W[i-7] and W[i-2], all still in the ring.
        const uint32_t back15 = w[(i + 1) & 15];
        const uint32_t back2 = w[(i + 14) & 15];
        const uint32_t sigma0 = RotateRight(back15, 7) ^ RotateRight(back15, 18) ^ (back15 >> 3);
        const uint32_t sigma1 = RotateRight(back2, 17) ^ RotateRight(back2, 19) ^ (back2 >> 10);
        word = w[i & 15] + sigma0 + w[(i + 9) & 15] + sigma1;
      }
      w[i & 15] = word;
      // Ch and Maj of FIPS 180-4 in fewer operations: f or g as e picks,
      // and the bit most of a, b, c hold.
      const uint32_t choose = g ^ (e & (f ^ g));
      const uint32_t majority = (a & b) | (c & (a | b));
      const uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
      const uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
      const uint32_t t1 = h + sum1 + choose + kSha256RoundConstants[i] + word;
      const uint32_t t2 = sum0 + majority;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

Sha256Kernel BestKernel() {
  if (g_bestKernel == Sha256Kernel::kAuto) {
    g_bestKernel =
        IsSha256KernelSupported(Sha256Kernel::kShaNi) ? Sha256Kernel::kShaNi : Sha256Kernel::kPortable;
  }
  return g_bestKernel;
}

void CompressBlocks(uint32_t state[8], const uint8_t* data, size_t count) {
  if (count == 0) return;
#if OXTARN_KERNEL_SHA_NI
  if (ActiveSha256Kernel() == Sha256Kernel::kShaNi) return Sha256CompressShaNi(state, data, count);
#endif
  CompressBlocksPortable(state, data, count);
}

}  // namespace

bool IsSha256KernelSupported(Sha256Kernel kernel) {
  switch (kernel) {
    case Sha256Kernel::kAuto:
    case Sha256Kernel::kPortable:
      return true;
#if OXTARN_KERNEL_SHA_NI
    case Sha256Kernel::kShaNi:
      return (DetectCpuFeatures() & kCpuSha) != 0;
#endif
    default:
      return false;
  }
}

Sha256Kernel ActiveSha256Kernel() {
  return g_forcedKernel != Sha256Kernel::kAuto ? g_forcedKernel : BestKernel();
}

bool ForceSha256Kernel(Sha256Kernel kernel) {
  if (!IsSha256KernelSupported(kernel)) return false;
  g_forcedKernel = kernel;
  return true;
}

const char* Sha256KernelName(Sha256Kernel kernel) {
  switch (kernel) {
    case Sha256Kernel::kPortable:
      return "portable";
    case Sha256Kernel::kShaNi:
      return "sha-ni";
    default:
      return "auto";
  }
}

void Sha256Init(Sha256& sha) {
  for (size_t i = 0; i < 8; ++i) sha.state[i] = kInitialState[i];
  sha.bitCount = 0;
  sha.blockUsed = 0;
}

void Sha256Update(Sha256& sha, const uint8_t* data, size_t size) {
  sha.bitCount += static_cast<uint64_t>(size) << 3;
  // Top up a partial block first; whole blocks then go straight from the
  // caller's bytes, and only the tail is kept.
  if (sha.blockUsed != 0) {
    while (size > 0 && sha.blockUsed < kBlockSize) {
      sha.block[sha.blockUsed++] = *data++;
      --size;
    }
    if (sha.blockUsed < kBlockSize) return;
    CompressBlocks(sha.state, sha.block, 1);
    sha.blockUsed = 0;
  }
  const size_t whole = size / kBlockSize;
  CompressBlocks(sha.state, data, whole);
  data += whole * kBlockSize;
  size -= whole * kBlockSize;
  while (size > 0) {
    sha.block[sha.blockUsed++] = *data++;
    --size;
  }
}

void Sha256Final(Sha256& sha, uint8_t digest[kSha256Size]) {
  // A 1 bit, zeros up to the last 8 bytes of a block, then the length in
  // bits, big-endian; a block too full for the length gets one more.
  const uint64_t bits = sha.bitCount;
  sha.block[sha.blockUsed++] = 0x80;
  if (sha.blockUsed > kLengthOffset) {
    while (sha.blockUsed < kBlockSize) sha.block[sha.blockUsed++] = 0;
    CompressBlocks(sha.state, sha.block, 1);
    sha.blockUsed = 0;
  }
  while (sha.blockUsed < kLengthOffset) sha.block[sha.blockUsed++] = 0;
  StoreBigEndian(static_cast<uint32_t>(bits >> 32), sha.block + kLengthOffset);
  StoreBigEndian(static_cast<uint32_t>(bits), sha.block + kLengthOffset + 4);
  CompressBlocks(sha.state, sha.block, 1);
  for (size_t i = 0; i < 8; ++i) StoreBigEndian(sha.state[i], digest + 4 * i);
}

}  // namespace oxtarn
