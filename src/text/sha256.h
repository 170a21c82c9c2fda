// SHA-256 (FIPS 180-4), streaming, for checking decoded payloads against a
// digest the installer gives. Freestanding: no library calls, no static
// constructors, so it builds into the plug-in as is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/view.h"

namespace oxtarn {

constexpr size_t kSha256Size = 32;

// The running state. Plain data: `Sha256 s{}` or a global needs no
// constructor; Sha256Init makes it ready whatever it held.
struct Sha256 {
  uint32_t state[8];
  uint64_t bitCount;  // the message length so far, in bits (modulo 2^64)
  uint8_t block[64];  // the bytes of the block not yet compressed
  size_t blockUsed;   // how many of them there are, always below 64
};

// Starts a new message.
void Sha256Init(Sha256& sha);

// Adds `size` bytes at `data` to the message; any split of a message into
// calls gives the same digest. `data` may be null when `size` is 0.
void Sha256Update(Sha256& sha, const uint8_t* data, size_t size);

// Writes the digest of the message. The state is spent afterwards: call
// Sha256Init before hashing another message.
void Sha256Final(Sha256& sha, uint8_t digest[kSha256Size]);

// The compression kernels: every one gives the portable code's digest.
enum class Sha256Kernel : int {
  kAuto = 0,  // the fastest one the CPU supports
  kPortable,
  kShaNi,  // the SHA extensions (sha256rnds2, sha256msg1, sha256msg2)
};

// Whether this build has `kernel` and the CPU can run it.
bool IsSha256KernelSupported(Sha256Kernel kernel);

// The kernel that Sha256Update and Sha256Final run now. Chosen on first use
// and kept, without locking: one thread hashes at a time.
Sha256Kernel ActiveSha256Kernel();

// A hook for tests and benchmarks: makes SHA-256 run `kernel` (kAuto: the
// fastest again). False, and nothing changed, when it is not supported.
bool ForceSha256Kernel(Sha256Kernel kernel);

// A short name for a kernel ("portable", "sha-ni", "auto").
const char* Sha256KernelName(Sha256Kernel kernel);

namespace sha256_detail {

// The value of a hexadecimal digit of either case, or -1. Compares whole
// code units, so a wide character never passes for the digit in its low byte.
template <typename Char>
constexpr int HexDigitValue(Char c) {
  if (c >= Char('0') && c <= Char('9')) return static_cast<int>(c - Char('0'));
  if (c >= Char('a') && c <= Char('f')) return static_cast<int>(c - Char('a')) + 10;
  if (c >= Char('A') && c <= Char('F')) return static_cast<int>(c - Char('A')) + 10;
  return -1;
}

}  // namespace sha256_detail

// Reads a digest written as exactly 64 hexadecimal digits of either case,
// with nothing around them. False when the text is anything else; `digest`
// is then left as it was.
template <typename Char>
bool ParseSha256Hex(View<Char> text, uint8_t digest[kSha256Size]) {
  if (text.size != 2 * kSha256Size) return false;
  for (size_t i = 0; i < text.size; ++i) {
    if (sha256_detail::HexDigitValue(text.data[i]) < 0) return false;
  }
  for (size_t i = 0; i < kSha256Size; ++i) {
    const int high = sha256_detail::HexDigitValue(text.data[2 * i]);
    const int low = sha256_detail::HexDigitValue(text.data[2 * i + 1]);
    digest[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// Writes `digest` as 64 lower-case hexadecimal digits into `out`, in the
// character type of the caller's strings. Writes no terminator.
template <typename Char>
void FormatSha256Hex(const uint8_t digest[kSha256Size], Char out[2 * kSha256Size]) {
  const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < kSha256Size; ++i) {
    out[2 * i] = static_cast<Char>(digits[digest[i] >> 4]);
    out[2 * i + 1] = static_cast<Char>(digits[digest[i] & 15]);
  }
}

}  // namespace oxtarn
