#include "reference/reference.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace oxtarn::reference {
namespace {

constexpr int kSkipped = -2;
constexpr int kPad = -1;

int DigitValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return c == '=' ? kPad : kSkipped;
}

// Appends the bytes of a group of four; false when a pad in the third or
// fourth place ends decoding. A pad stands in the formulas as all ones.
bool DecodeGroup(const int (&values)[4], std::string& out) {
  uint32_t v[4];
  for (int k = 0; k < 4; ++k) v[k] = values[k] == kPad ? 0xFFFFFFFFu : uint32_t(values[k]);
  out += char((v[0] << 2) | (v[1] >> 4));
  if (values[2] == kPad) return false;
  out += char((v[1] << 4) | (v[2] >> 2));
  if (values[3] == kPad) return false;
  out += char((v[2] << 6) | v[3]);
  return true;
}

}  // namespace

size_t Find(const std::string& text, const std::string& needle, size_t from) {
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (text.compare(at, needle.size(), needle) == 0) return at;
  }
  return std::string::npos;
}

bool Cut(const std::string& text, const std::string& tag, std::string& block) {
  const std::string start = "<" + tag + ">", end = "</" + tag + ">";
  if (Find(text, start) == std::string::npos) return false;
  // Without a "*" the prefix is empty and the rest the whole marker.
  const size_t star = start.find('*');
  const std::string prefix = star == std::string::npos ? "" : start.substr(0, star);
  const std::string rest = star == std::string::npos ? start : start.substr(star + 1);
  // The marker as written occurs, so the prefix and the rest after it do.
  const size_t from = Find(text, rest, Find(text, prefix) + prefix.size()) + rest.size();
  const size_t to = Find(text, end, from);
  block = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
  return true;
}

std::string Decode(const std::string& text) {
  std::string out;
  int group[4];
  int filled = 0;
  size_t digits = 0;  // pads not counted
  for (unsigned char c : text) {
    const int value = DigitValue(c);
    if (value == kSkipped) continue;
    if (value != kPad) ++digits;
    group[filled++] = value;
    if (filled == 4) {
      if (!DecodeGroup(group, out)) return out;
      filled = 0;
    }
  }
  // Pads that bring the digits to a multiple of four complete the last
  // group; a group they cannot complete gives nothing.
  const size_t missing = (4 - digits % 4) % 4;
  if (filled > 0 && filled + missing >= 4) {
    while (filled < 4) group[filled++] = kPad;
    DecodeGroup(group, out);
  }
  return out;
}

bool ExtractWholeFile(const std::string& input, const std::string& tag, const std::string& output) {
  std::string text, block;
  {
    std::ifstream in(input, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!Cut(text, tag, block)) return false;
  const std::string decoded = Decode(block);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(decoded.data(), static_cast<std::streamsize>(decoded.size()));
  return out.good();
}

}  // namespace oxtarn::reference
