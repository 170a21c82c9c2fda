// The value of every byte for the decoder: the digit value 0 to 63 for both
// alphabets, kPad for "=", kSkip for everything else. Shared by the portable
// decoder and the vector kernels, so that they can never disagree.
#pragma once

#include <cstdint>

namespace oxtarn {

constexpr uint8_t kBase64Pad = 0x40;   // "="
constexpr uint8_t kBase64Skip = 0x80;  // any byte outside the alphabet

struct Base64Table {
  uint8_t value[256];
  constexpr Base64Table() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kBase64Skip;
    for (int i = 0; i < 26; ++i) {
      value['A' + i] = static_cast<uint8_t>(i);
      value['a' + i] = static_cast<uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(52 + i);
    value[uint8_t('+')] = value[uint8_t('-')] = 62;
    value[uint8_t('/')] = value[uint8_t('_')] = 63;
    value[uint8_t('=')] = kBase64Pad;
  }
};

inline constexpr Base64Table kBase64Table;

}  // namespace oxtarn
