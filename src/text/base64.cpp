#include "text/base64.h"

namespace oxtarn {

size_t DecodeBase64(const uint8_t* in, size_t size, uint8_t* out) {
  return DecodeBase64Scalar(in, size, out);
}

}  // namespace oxtarn
