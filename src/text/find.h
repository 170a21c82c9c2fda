// Searching a byte string for another.
#pragma once

#include "common/view.h"

namespace oxtarn {

// Offset of the first occurrence of `needle` in `haystack`, or kNotFound. An
// empty needle never occurs.
size_t FindBytes(ByteView haystack, ByteView needle);

}  // namespace oxtarn
