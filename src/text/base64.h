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

// A hook for tests and benchmarks: makes DecodeBase64 run `kernel` (kAuto:
// the fastest again). False, and nothing changed, when it is not supported.
bool ForceBase64Kernel(Base64Kernel kernel);

// DecodeBase64 with a given kernel, which must be supported.
size_t DecodeBase64With(Base64Kernel kernel, const uint8_t* in, size_t size, uint8_t* out);

// A short name for a kernel ("scalar", "ssse3", "avx2", "avx512", "auto").
const char* Base64KernelName(Base64Kernel kernel);

}  // namespace oxtarn
