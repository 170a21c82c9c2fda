// The request fields against a model of the rule: skip `index` separators
// (fewer when fewer occur), then take the text before the next one, or
// nothing when none follows. Both the byte and the UTF-16 form of the
// template. Input: the separator, the index, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/request.h"

namespace {

template <typename Char>
std::basic_string<Char> ModelField(std::basic_string<Char> text, Char separator, int index) {
  for (int i = 0; i < index; ++i) {
    const size_t at = text.find(separator);
    if (at != std::basic_string<Char>::npos) text = text.substr(at + 1);
  }
  const size_t at = text.find(separator);
  return at == std::basic_string<Char>::npos ? std::basic_string<Char>() : text.substr(0, at);
}

template <typename Char>
void Check(const std::basic_string<Char>& text, Char separator, int index) {
  const oxtarn::View<Char> field =
      oxtarn::GetField(oxtarn::View<Char>(text.data(), text.size()), separator, index);
  if (std::basic_string<Char>(field.data, field.size) != ModelField(text, separator, index)) std::abort();
  // A view into the text itself.
  if (field.size != 0 && (field.data < text.data() || field.data + field.size > text.data() + text.size())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Mostly "|" and small indices, negative ones included.
  const char separator = data[0] < 0xC0 ? '|' : static_cast<char>(data[0]);
  const int index = static_cast<int>(data[1] % 16) - 3;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  Check(text, separator, index);
  std::u16string wide;
  for (size_t i = 2; i + 1 < size; i += 2) wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  Check(wide, static_cast<char16_t>(separator == '|' ? u'|' : 0x7C00 | data[0]), index);
  return 0;
}
