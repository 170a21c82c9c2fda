// The bulk of a piece through the chosen kernel: the one place the portable
// decoder hands over to vector code.
#pragma once

#include "text/base64.h"
#include "text/kernels/kernels.h"

namespace oxtarn {

// Decodes what `kernel` takes of `size` bytes at `in` (nothing for kScalar);
// `kernel` is a supported one, never kAuto (Base64StreamInit resolves it).
// The kernel ends on a group boundary, so the portable decoder goes on from
// there with an empty group. With `strict` it also ends before the block that
// holds the first byte strict text may not hold, which the portable decoder
// then finds.
Base64Bulk DecodeBulkWith(Base64Kernel kernel, const uint8_t* in, size_t size, uint8_t* out, bool strict);

}  // namespace oxtarn
