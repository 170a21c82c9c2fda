// Tolerant Base64 decoding: the standard and URL-safe alphabets alike, every
// other byte skipped, missing padding completed from the number of digits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxtarn {

// Decodes `size` bytes at `in` into `out` and returns the number of bytes
// written, never more than `size`. `out` may equal `in`: the output never
// overtakes the input still to be read, so a block decodes in place.
size_t DecodeBase64(const uint8_t* in, size_t size, uint8_t* out);

// The portable decoder: the reference for every faster kernel.
size_t DecodeBase64Scalar(const uint8_t* in, size_t size, uint8_t* out);

}  // namespace oxtarn
