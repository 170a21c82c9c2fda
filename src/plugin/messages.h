// Why an extraction failed, as one line naming the failure and the file: the
// result `oxtarn::Extract` pushes, and what the command prints.
#pragma once

#include "common/host_char.h"
#include "plugin/engine.h"

namespace oxtarn {

// Writes the line (no "error: " before it, no line break) into `out`, cut to
// `capacity` characters, and returns its length.
size_t DescribeFailure(const ExtractOptions& options, const ExtractReport& report, HostText input, HostText tag,
                       HostText output, HostChar* out, size_t capacity);

// Appends text to a fixed buffer, dropping what does not fit.
class LineWriter {
 public:
  LineWriter(HostChar* out, size_t capacity) : out_(out), capacity_(capacity) {}
  LineWriter& Add(const char* ascii);
  LineWriter& Add(HostText text);
  LineWriter& Quoted(HostText text);
  LineWriter& Number(uint64_t n);
  LineWriter& Hex(const uint8_t* bytes, size_t count);
  LineWriter& SystemError(uint32_t code);
  size_t size() const { return size_; }

 private:
  void Put(HostChar c) {
    if (size_ < capacity_) out_[size_++] = c;
  }
  HostChar* out_;
  size_t capacity_;
  size_t size_ = 0;
};

}  // namespace oxtarn
