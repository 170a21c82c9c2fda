// CRC-32 by carry-less multiplication where the CPU has it (the kernel in
// text/kernels/pclmul.cpp, for runs of 64 bytes and more), else eight bytes
// a step ("slicing by 8": eight tables, each the one before advanced by a
// zero byte), its tables made on first use rather than carried in the file;
// Adler-32 with its sums reduced once every few
// thousand bytes, as late as they cannot overflow.
#include "text/checksum.h"

#include "text/cpu.h"
#include "text/kernels/kernels.h"

// The build says whether it has the carry-less multiplication kernel.
#if !defined(OXTARN_KERNEL_PCLMUL)
#define OXTARN_KERNEL_PCLMUL 0
#endif

namespace oxtarn {
namespace {

constexpr uint32_t kCrc32Polynomial = 0xEDB88320;  // x^32 + x^26 + ... + 1, bits reversed

// Zero until the first call fills it: plain data, no constructor. One
// thread at a time computes checksums, as it hashes.
uint32_t g_crcTables[8][256];
bool g_crcTablesReady = false;

void MakeCrcTables() {
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (kCrc32Polynomial & (0u - (crc & 1)));
    g_crcTables[0][byte] = crc;
  }
  for (int k = 1; k < 8; ++k) {
    for (int byte = 0; byte < 256; ++byte) {
      const uint32_t before = g_crcTables[k - 1][byte];
      g_crcTables[k][byte] = (before >> 8) ^ g_crcTables[0][before & 0xFF];
    }
  }
  g_crcTablesReady = true;
}

inline uint32_t LoadLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

#if OXTARN_KERNEL_PCLMUL
// 0 until the first run of 64 bytes asks, then 1 (no kernel) or 2.
uint8_t g_crcFolding = 0;

bool HasCrcFolding() {
  if (g_crcFolding == 0) g_crcFolding = (DetectCpuFeatures() & kCpuPclmul) ? 2 : 1;
  return g_crcFolding == 2;
}
#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
#if OXTARN_KERNEL_PCLMUL
  if (size >= 64 && HasCrcFolding()) {
    const size_t bulk = size & ~size_t{15};
    crc = Crc32FoldPclmul(crc, data, bulk);
    data += bulk;
    size -= bulk;
  }
#endif
  return Crc32UpdatePortable(crc, data, size);
}

uint32_t Crc32UpdatePortable(uint32_t crc, const uint8_t* data, size_t size) {
  if (!g_crcTablesReady) MakeCrcTables();
  const uint32_t(&t)[8][256] = g_crcTables;
  crc = ~crc;
  for (; size >= 8; size -= 8, data += 8) {
    const uint32_t low = crc ^ LoadLittle32(data);
    const uint32_t high = LoadLittle32(data + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; size > 0; --size, ++data) crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFF];
  return ~crc;
}

uint32_t Adler32Update(uint32_t adler, const uint8_t* data, size_t size) {
  constexpr uint32_t kModulus = 65521;  // the largest prime below 2^16
  // The most bytes after which the second sum, starting below the modulus,
  // still fits 32 bits: 255 n (n + 1) / 2 + (n + 1) (kModulus - 1) < 2^32.
  constexpr size_t kRun = 5552;
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  while (size > 0) {
    size_t run = size < kRun ? size : kRun;
    size -= run;
    for (; run >= 4; run -= 4, data += 4) {
      a += data[0];
      b += a;
      a += data[1];
      b += a;
      a += data[2];
      b += a;
      a += data[3];
      b += a;
    }
    for (; run > 0; --run, ++data) {
      a += *data;
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
  }
  return (b << 16) | a;
}

}  // namespace oxtarn
