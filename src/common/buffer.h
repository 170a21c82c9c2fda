// A small owning array: the only way the core holds memory. Released on every
// way out of the scope that holds it; moved, never copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/memory.h"
#include "common/view.h"

namespace oxtarn {

template <typename T>
class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { FreeMemory(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  Buffer& operator=(Buffer&& other) {
    if (this != &other) {
      FreeMemory(data_);
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }

  // Replaces the contents with `count` uninitialised elements; false (and
  // empty) when memory runs out or the byte size would overflow.
  bool Allocate(size_t count) {
    Clear();
    if (count == 0) return true;
    if (count > static_cast<size_t>(-1) / sizeof(T)) return false;
    data_ = static_cast<T*>(AllocateMemory(count * sizeof(T)));
    if (data_ == nullptr) return false;
    size_ = capacity_ = count;
    return true;
  }

  // Changes the capacity, keeping the first min(size, count) elements; on
  // failure nothing changes.
  bool Reserve(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) return false;
    if (count == 0) {
      Clear();
      return true;
    }
    T* grown = static_cast<T*>(ResizeMemory(data_, count * sizeof(T)));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = count;
    if (size_ > count) size_ = count;
    return true;
  }

  // Copies `source` into a new allocation; false (and empty) on failure.
  bool Assign(View<T> source) {
    if (!Allocate(source.size)) return false;
    for (size_t i = 0; i < source.size; ++i) data_[i] = source.data[i];
    return true;
  }

  void Clear() {
    FreeMemory(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  // Shortens or, within the capacity, lengthens the contents.
  void SetSize(size_t count) { size_ = count <= capacity_ ? count : capacity_; }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  View<T> view() const { return View<T>(data_, size_); }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

using ByteBuffer = Buffer<uint8_t>;

}  // namespace oxtarn
