// The marker search (its filter and its Two-Way search on their own) against
// a plain model written with std::string. Input: one byte for the start
// marker's length, one for the end marker's, the markers, then the text. Half
// the inputs are mapped to the letters "<a/>*" so that markers and near
// misses are common.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/find.h"

namespace {

using oxtarn::ByteView;

ByteView View(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

size_t ModelFind(const std::string& text, const std::string& needle) {
  if (needle.empty()) return oxtarn::kNotFound;
  const size_t at = text.find(needle);
  return at == std::string::npos ? oxtarn::kNotFound : at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  if (data[2] & 1) {
    for (char& c : bytes) c = "<a/>*"[static_cast<uint8_t>(c) % 5];
  }
  const size_t startLength = data[0] % 40 < bytes.size() ? data[0] % 40 : bytes.size();
  const std::string start = bytes.substr(0, startLength);
  const size_t endLength =
      data[1] % 40 < bytes.size() - startLength ? data[1] % 40 : bytes.size() - startLength;
  const std::string end = bytes.substr(startLength, endLength);
  std::string text = bytes.substr(startLength + endLength);
  // Long texts made of repeats of the marker reach the linear fallback.
  if ((data[2] & 6) == 6 && start.size() >= 2) {
    while (text.size() < 20000) text += start.substr(0, start.size() - 1);
  }

  for (const std::string* needle : {&start, &end}) {
    const size_t expected = ModelFind(text, *needle);
    if (oxtarn::FindBytes(View(text), View(*needle)) != expected) std::abort();
    if (oxtarn::FindBytesTwoWay(View(text), View(*needle)) != expected) std::abort();
  }
  return 0;
}
