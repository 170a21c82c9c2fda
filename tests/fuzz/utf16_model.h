// A model of how the engine reads a text that starts with a UTF-16 byte
// order mark: as the UTF-8 of its characters, the mark left out, each lone
// surrogate and a trailing odd byte as U+FFFD. Written here with
// std::string, for the fuzz targets that hold the engine to a whole-file
// model; any other text is returned as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxtarn::fuzz {

inline void AppendUtf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

inline std::string AsReadText(const std::string& bytes) {
  if (bytes.size() < 2) return bytes;
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  const bool little = b0 == 0xFF && b1 == 0xFE, big = b0 == 0xFE && b1 == 0xFF;
  if (!little && !big) return bytes;
  std::string out;
  std::vector<uint32_t> units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const uint32_t a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(little ? a | (b << 8) : (a << 8) | b);
  }
  for (size_t k = 0; k < units.size(); ++k) {
    const uint32_t u = units[k];
    const bool high = u >= 0xD800 && u < 0xDC00, low = u >= 0xDC00 && u < 0xE000;
    if (high && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000) {
      AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00), out);
      ++k;
    } else {
      AppendUtf8(high || low ? 0xFFFD : u, out);
    }
  }
  if (bytes.size() % 2 == 1) AppendUtf8(0xFFFD, out);
  return out;
}

}  // namespace oxtarn::fuzz
