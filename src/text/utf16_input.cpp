#include "text/utf16_input.h"

#include "text/base64.h"
#include "text/kernels/kernels.h"
#include "text/utf8.h"

namespace oxtarn {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// One code unit; a high surrogate waits for the next.
size_t TakeUnit(Utf16Reader& r, uint32_t unit, uint8_t* out) {
  size_t o = 0;
  const bool low = unit >= 0xDC00 && unit < 0xE000;
  if (r.highHalf != 0) {
    const uint32_t high = r.highHalf;
    r.highHalf = 0;
    if (low) return size_t(PutUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), out) - out);
    o = size_t(PutUtf8(kReplacement, out) - out);
  }
  if (unit >= 0xD800 && unit < 0xDC00) {
    r.highHalf = static_cast<uint16_t>(unit);
    return o;
  }
  return size_t(PutUtf8(low ? kReplacement : unit, out + o) - out);
}

// The ASCII code units at the start of a little-endian stretch, narrowed by
// the instruction set the decoder's kernel uses (the one a test forces, too);
// none with the portable decoder.
size_t NarrowAscii(const uint8_t* in, size_t units, uint8_t* out) {
  switch (ActiveBase64Kernel()) {
#if OXTARN_KERNEL_SSSE3
    case Base64Kernel::kSsse3:
      return NarrowAsciiSsse3(in, units, out);
#endif
#if OXTARN_KERNEL_AVX2
    case Base64Kernel::kAvx2:
      return NarrowAsciiAvx2(in, units, out);
#endif
#if OXTARN_KERNEL_AVX512
    case Base64Kernel::kAvx512:
      return NarrowAsciiAvx512(in, units, out);
#endif
    default:
      (void)in, (void)units, (void)out;
      return 0;
  }
}

// After the vector code stops, the code units of at least the register that
// stopped it go through the loop below before the vector code tries again.
constexpr size_t kScalarStretch = 128;

}  // namespace

TextEncoding DetectTextEncoding(const uint8_t* first, size_t size) {
  if (size < kUtf16MarkSize) return TextEncoding::kBytes;
  if (first[0] == 0xFF && first[1] == 0xFE) return TextEncoding::kUtf16Le;
  if (first[0] == 0xFE && first[1] == 0xFF) return TextEncoding::kUtf16Be;
  return TextEncoding::kBytes;
}

void Utf16ReaderInit(Utf16Reader& reader, TextEncoding encoding) {
  reader.bigEndian = encoding == TextEncoding::kUtf16Be;
  reader.oddByte = -1;
  reader.highHalf = 0;
}

size_t Utf16ToUtf8(Utf16Reader& r, const uint8_t* in, size_t size, uint8_t* out) {
  size_t i = 0, o = 0;
  if (r.oddByte >= 0 && size > 0) {
    const uint32_t first = static_cast<uint8_t>(r.oddByte);
    r.oddByte = -1;
    const uint32_t unit = r.bigEndian ? (first << 8) | in[0] : first | (uint32_t(in[0]) << 8);
    i = 1;
    o = TakeUnit(r, unit, out);
  }
  const int hi = r.bigEndian ? 0 : 1;
  while (i + 2 <= size) {
    // ASCII, the bulk of a Base64 block, a register at a time.
    if (!r.bigEndian && r.highHalf == 0) {
      const size_t n = NarrowAscii(in + i, (size - i) / 2, out + o);
      i += 2 * n;
      o += n;
    }
    const size_t stretch = size - i < kScalarStretch ? size : i + kScalarStretch;
    for (; i + 2 <= stretch; i += 2) {
      const uint32_t unit = (uint32_t(in[i + hi]) << 8) | in[i + 1 - hi];
      // ASCII without the general path.
      if (unit < 0x80 && r.highHalf == 0) {
        out[o++] = static_cast<uint8_t>(unit);
      } else {
        o += TakeUnit(r, unit, out + o);
      }
    }
  }
  if (i < size) r.oddByte = in[i];
  return o;
}

size_t Utf16Finish(Utf16Reader& r, uint8_t* out) {
  size_t o = 0;
  if (r.highHalf != 0) o = size_t(PutUtf8(kReplacement, out) - out);
  if (r.oddByte >= 0) o = size_t(PutUtf8(kReplacement, out + o) - out);
  r.oddByte = -1;
  r.highHalf = 0;
  return o;
}

size_t Utf16WalkTo(TextEncoding encoding, const uint8_t* in, size_t size, bool atEnd, uint64_t limit,
                   uint64_t& at) {
  const int hi = encoding == TextEncoding::kUtf16Be ? 0 : 1;
  size_t i = 0;
  while (at < limit && i < size) {
    if (size - i < 2) {  // an odd byte: the next piece completes it
      if (!atEnd) break;
      at += 3;
      return size;
    }
    const uint32_t unit = (uint32_t(in[i + hi]) << 8) | in[i + 1 - hi];
    size_t taken = 2;
    if (unit < 0x80) {
      at += 1;
    } else if (unit < 0x800) {
      at += 2;
    } else if (unit >= 0xD800 && unit < 0xDC00) {
      // A high surrogate: a pair with the low one after it, or alone.
      if (size - i < 4 && !atEnd) break;
      const uint32_t next = size - i < 4 ? 0 : (uint32_t(in[i + 2 + hi]) << 8) | in[i + 3 - hi];
      const bool paired = next >= 0xDC00 && next < 0xE000;
      at += paired ? 4 : 3;
      taken = paired ? 4 : 2;
    } else {
      at += 3;  // a low surrogate alone gives U+FFFD, as long
    }
    i += taken;
  }
  return i;
}

size_t Utf8ToUtf16(TextEncoding encoding, const uint8_t* in, size_t size, uint8_t* out) {
  const bool big = encoding == TextEncoding::kUtf16Be;
  size_t o = 0;
  for (size_t i = 0; i < size;) {
    uint32_t c = in[i];
    size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + length > size) length = 1;
    if (length > 1) {
      c &= 0x3F >> (length - 1);
      for (size_t k = 1; k < length; ++k) c = (c << 6) | (in[i + k] & 0x3F);
    }
    i += length;
    uint32_t units[2] = {c, 0};
    size_t count = 1;
    if (c >= 0x10000) {
      units[0] = 0xD800 + ((c - 0x10000) >> 10);
      units[1] = 0xDC00 + ((c - 0x10000) & 0x3FF);
      count = 2;
    }
    for (size_t k = 0; k < count; ++k) {
      out[o + (big ? 0 : 1)] = static_cast<uint8_t>(units[k] >> 8);
      out[o + (big ? 1 : 0)] = static_cast<uint8_t>(units[k]);
      o += 2;
    }
  }
  return o;
}

}  // namespace oxtarn
