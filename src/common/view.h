// A view of a run of elements owned elsewhere, and the few searches the core
// needs. Freestanding: no library calls, so it builds into the plug-in as is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oxtarn {

template <typename T>
struct View {
  const T* data = nullptr;
  size_t size = 0;

  constexpr View() = default;
  constexpr View(const T* d, size_t n) : data(d), size(n) {}

  constexpr bool empty() const { return size == 0; }
  constexpr const T& operator[](size_t i) const { return data[i]; }
  constexpr const T* begin() const { return data; }
  constexpr const T* end() const { return data + size; }

  // The elements from `from` on; `from` must not exceed size.
  constexpr View Tail(size_t from) const { return View(data + from, size - from); }
  // The first `n` elements; `n` must not exceed size.
  constexpr View Head(size_t n) const { return View(data, n); }
};

using ByteView = View<uint8_t>;

constexpr size_t kNotFound = static_cast<size_t>(-1);

// Index of the first element equal to `value`, or kNotFound.
template <typename T>
constexpr size_t FindElement(View<T> text, T value) {
  for (size_t i = 0; i < text.size; ++i) {
    if (text.data[i] == value) return i;
  }
  return kNotFound;
}

// Length of a zero-terminated run, looking at no more than `limit` elements.
template <typename T>
constexpr size_t BoundedLength(const T* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != T(0)) ++n;
  return n;
}

// A view of a string literal's bytes, without its terminator.
template <size_t N>
constexpr ByteView BytesOf(const char (&literal)[N]) {
  return ByteView(reinterpret_cast<const uint8_t*>(literal), N - 1);
}

}  // namespace oxtarn
