// The vector kernels (the Base64 decoder's, SHA-256's and CRC-32's), each in a file of
// its own built for its instruction set. Only the dispatchers call them, and
// only on a CPU that has that instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

// The build says which kernels it has (OXTARN_KERNEL_SSSE3, _AVX2, _AVX512):
// every build has all three, the plug-in DLLs too; a build without them
// decodes with the portable decoder alone.
#if !defined(OXTARN_KERNEL_SSSE3)
#define OXTARN_KERNEL_SSSE3 0
#endif
#if !defined(OXTARN_KERNEL_AVX2)
#define OXTARN_KERNEL_AVX2 0
#endif
#if !defined(OXTARN_KERNEL_AVX512)
#define OXTARN_KERNEL_AVX512 0
#endif

namespace oxtarn {

// How far a kernel got: the input bytes it consumed and the bytes it wrote.
// The consumed bytes hold a multiple of four digits and no pad, and end
// before a digit or at the end of a run of skipped bytes, so the portable
// decoder carries on from there with an empty group and the same digit count
// modulo four.
struct Base64Bulk {
  size_t consumed;
  size_t produced;
};

// Each decodes the bulk of `size` bytes at `in` into `out` (which has room
// for `size` bytes and may equal `in`), stopping before the first 64-byte
// block that holds a "=" and before the last partial block; with `strict`,
// also before the first block that holds a byte strict text may not hold
// (neither a digit of either alphabet, "=", space, tab, CR nor LF), told
// apart in the same register pass. Without it the kernel runs as if the
// check did not exist.
Base64Bulk DecodeBulkSsse3(const uint8_t* in, size_t size, uint8_t* out, bool strict);
Base64Bulk DecodeBulkAvx2(const uint8_t* in, size_t size, uint8_t* out, bool strict);
Base64Bulk DecodeBulkAvx512(const uint8_t* in, size_t size, uint8_t* out, bool strict);

// Each narrows little-endian UTF-16 code units at `in` to bytes at `out` while
// they are ASCII, a register at a time, and returns how many it narrowed: a
// multiple of the register's units, stopping before the first register that
// holds a unit of 0x80 or above or would reach past `units`. Every register
// is loaded before its bytes are stored, so `out` may trail `in` (by any
// distance; or equal it).
size_t NarrowAsciiSsse3(const uint8_t* in, size_t units, uint8_t* out);
size_t NarrowAsciiAvx2(const uint8_t* in, size_t units, uint8_t* out);
size_t NarrowAsciiAvx512(const uint8_t* in, size_t units, uint8_t* out);

// Must have run once before DecodeBulkSsse3 or DecodeBulkAvx2.
void PrepareCompactShuffles();

// SHA-256's 64 round constants (FIPS 180-4), shared with the portable code.
extern const uint32_t kSha256RoundConstants[64];

// Compresses `count` whole 64-byte blocks at `blocks` into `state` (A..H),
// as the portable SHA-256 does, with the SHA extensions.
void Sha256CompressShaNi(uint32_t state[8], const uint8_t* blocks, size_t count);

// Crc32Update's value for `size` bytes (a multiple of 16, at least 64), with
// carry-less multiplication.
uint32_t Crc32FoldPclmul(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace oxtarn
