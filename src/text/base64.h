// Tolerant Base64 decoding: the standard and URL-safe alphabets alike, every
// other byte skipped, missing padding completed from the number of digits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxtarn {

// Decodes `size` bytes at `in` into `out` and returns the number of bytes
// written, never more than `size`. `out` must have room for `size` bytes (the
// vector kernels store whole registers; the bytes past the result are
// scratch). `out` may equal `in`: the output never overtakes the input still
// to be read, so a block decodes in place. Runs the fastest kernel the CPU
// supports; every kernel gives the bytes of the portable decoder.
size_t DecodeBase64(const uint8_t* in, size_t size, uint8_t* out);

// The portable decoder: the reference for every faster kernel.
size_t DecodeBase64Scalar(const uint8_t* in, size_t size, uint8_t* out);

// The decoder kernels. Each vector kernel decodes the bulk of a text, whole
// groups of four digits with the skipped bytes among them, and leaves the
// rest (pads, the final groups) to the portable decoder.
enum class Base64Kernel : int {
  kAuto = 0,  // the fastest one the CPU supports
  kScalar,
  kSsse3,
  kAvx2,
  kAvx512,  // AVX-512 with VBMI and VBMI2
};

// Whether this build has `kernel` and the CPU and operating system can run it.
bool IsBase64KernelSupported(Base64Kernel kernel);

// The kernel that DecodeBase64 runs now.
Base64Kernel ActiveBase64Kernel();

// A hook for tests and benchmarks: makes every decoding that asks for kAuto
// run `kernel` (DecodeBase64, and a stream started with kAuto, as the
// engine's is); kAuto makes it the fastest again. False, and nothing
// changed, when it is not supported.
bool ForceBase64Kernel(Base64Kernel kernel);

// DecodeBase64 with a given kernel, which must be supported.
size_t DecodeBase64With(Base64Kernel kernel, const uint8_t* in, size_t size, uint8_t* out);

// A short name for a kernel ("scalar", "ssse3", "avx2", "avx512", "auto").
const char* Base64KernelName(Base64Kernel kernel);

// A group whose first or second value is a pad: it still yields bytes, which
// an author rarely meant.
struct Base64OddGroup {
  uint64_t padAt;     // offset of the pad in the text; the text's size for an appended one
  uint64_t outputAt;  // offset of the group's first output byte
  uint8_t place;      // 0 or 1
  bool appended;      // completed a lone trailing digit
  uint8_t count;      // bytes the group yields
  uint8_t bytes[3];
};

constexpr int kBase64OddGroupsNoted = 3;

// The decoder over a text that arrives in pieces: what a piece leaves of a
// group of four waits for the next. Plain data; Base64StreamInit sets it up.
// Besides the bytes it notes what the tolerant rules did with odd input.
struct Base64Stream {
  uint32_t slot[4];
  uint64_t slotAt[4];
  uint32_t filled;
  uint32_t digitsMod4;  // digits other than "=" so far, modulo 4
  bool stopped;         // a pad in the third or fourth place ended decoding
  Base64Kernel kernel;  // the kernel that decodes the bulk, never kAuto
  uint64_t position;    // bytes fed so far
  uint64_t produced;    // bytes emitted so far
  uint64_t symbols;     // digits and pads fed (every other byte was skipped)
  uint64_t oddGroupCount;
  Base64OddGroup oddGroups[kBase64OddGroupsNoted];
  uint64_t stopPadAt;
  uint64_t digitsNotDecoded;  // digits after the pad that stopped decoding
  // Strict reading: the first byte that is neither Base64, "=" nor white
  // space (space, tab, CR, LF), and the bytes from it on, to tell what it is.
  bool noteForeign;
  uint64_t foreignAt;  // its offset in the text, or kNoForeignByte
  uint8_t foreignSeen;
  uint8_t foreignBytes[9];
};

constexpr uint64_t kNoForeignByte = ~uint64_t(0);

// What the first foreign byte of a block begins.
enum class Base64Foreign {
  kNone,
  kMarkup,    // "<" or ">" of a tag
  kComment,   // "<!--"
  kCdata,     // "<![CDATA["
  kEntity,    // "&"
  kNonAscii,  // 0x80 and above
  kOther,     // any other character or control byte
};

Base64Foreign ClassifyBase64Foreign(const Base64Stream& stream);

// Starts a text; `kernel` decodes the bulk of each piece (kAuto: the active
// one, ActiveBase64Kernel, chosen now).
// With `noteForeign` the stream also notes the first byte a strict block may
// not hold: the kernels tell it in their one pass over the bytes, in a build
// of their loop that only strict streams run.
void Base64StreamInit(Base64Stream& stream, Base64Kernel kernel, bool noteForeign = false);

// Decodes the next `size` bytes of the text into `out`, which has room for
// `size` bytes and may equal `in`. Returns the bytes written.
size_t Base64StreamFeed(Base64Stream& stream, const uint8_t* in, size_t size, uint8_t* out);

// Ends the text: completes the digit count with pads and emits the last
// group (at most 3 bytes into `out`). Returns the bytes written.
size_t Base64StreamFinish(Base64Stream& stream, uint8_t* out);

// True when the stream decoded a whole block as an encoder writes it: no pad
// before the end of the digits, no group completed from a lone digit, and
// (when noted) nothing but digits, pads and white space.
inline bool IsBase64StreamClean(const Base64Stream& s) {
  return s.oddGroupCount == 0 && !(s.stopped && s.digitsNotDecoded > 0) && s.foreignAt == kNoForeignByte;
}

}  // namespace oxtarn
