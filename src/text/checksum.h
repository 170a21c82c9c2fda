// The two checksums compressed streams carry: CRC-32 (gzip's, RFC 1952
// section 8) and Adler-32 (zlib's, RFC 1950 section 9). Both run over pieces:
// start from the initial value, feed each piece's bytes with the value so far.
// Freestanding: no library calls, no static constructors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxtarn {

constexpr uint32_t kCrc32Initial = 0;
constexpr uint32_t kAdler32Initial = 1;

// The CRC-32 of the bytes so far (whose value is `crc`) followed by `size`
// bytes at `data`. `data` may be null when `size` is 0.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size);

// The same, eight bytes a step by tables, on any CPU: what Crc32Update does
// where the CPU has no carry-less multiplication, and what it is tested
// against.
uint32_t Crc32UpdatePortable(uint32_t crc, const uint8_t* data, size_t size);

// The Adler-32 of the bytes so far (whose value is `adler`) followed by
// `size` bytes at `data`.
uint32_t Adler32Update(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace oxtarn
