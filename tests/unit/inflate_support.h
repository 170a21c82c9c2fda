// For the inflater's tests and fuzzer: zlib as the reference (compressing,
// and inflating with gzip's reading of members), a writer of deflate
// streams symbol by symbol with the fixed code, and the inflater run over
// pieces and rooms of given sizes.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text/inflate.h"

namespace oxtarn::test {

enum class Wrap { kGzip, kZlib, kRaw };

// `data` compressed by zlib.
inline std::string ZlibDeflate(const std::string& data, int level, int strategy, Wrap wrap) {
  z_stream z{};
  const int bits = wrap == Wrap::kGzip ? 15 + 16 : wrap == Wrap::kZlib ? 15 : -15;
  if (deflateInit2(&z, level, Z_DEFLATED, bits, 8, strategy) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return status == Z_STREAM_END ? out : std::string();
}

struct Outcome {
  bool ok = false;
  std::string output;
};

// zlib's reading: gzip (every member: after one ends, 1f 8b starts the
// next) or zlib by the header, or raw. `strict`: bytes after the end refuse.
inline Outcome ZlibInflate(const std::string& stream, Wrap wrap, bool strict) {
  Outcome outcome;
  z_stream z{};
  if (inflateInit2(&z, wrap == Wrap::kRaw ? -15 : 15 + 32) != Z_OK) return outcome;
  size_t at = 0;
  bool gzip = stream.size() >= 1 && static_cast<uint8_t>(stream[0]) == 0x1F;
  std::vector<unsigned char> room(1 << 16);
  for (;;) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + at));
    z.avail_in = static_cast<uInt>(stream.size() - at);
    z.next_out = room.data();
    z.avail_out = static_cast<uInt>(room.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    outcome.output.append(reinterpret_cast<char*>(room.data()), room.size() - z.avail_out);
    at = stream.size() - z.avail_in;
    if (status == Z_STREAM_END) {
      const size_t left = stream.size() - at;
      if (wrap != Wrap::kRaw && gzip && left >= 2 && static_cast<uint8_t>(stream[at]) == 0x1F &&
          static_cast<uint8_t>(stream[at + 1]) == 0x8B) {
        inflateReset(&z);
        continue;
      }
      outcome.ok = left == 0 || !strict;
      break;
    }
    if (status != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) break;  // refused, or truncated
  }
  inflateEnd(&z);
  return outcome;
}

// A deflate stream written symbol by symbol with the fixed code (RFC 1951
// 3.2.6), or stored: what zlib may never choose to write.
class DeflateWriter {
 public:
  void Bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  // A Huffman code, first bit highest.
  void Code(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Bit((code >> i) & 1);
  }
  void FixedBlock(bool final) { Bits(final ? 1 : 0, 1), Bits(1, 2); }
  void Symbol(unsigned s) {
    if (s < 144) {
      Code(0x30 + s, 8);
    } else if (s < 256) {
      Code(0x190 + s - 144, 9);
    } else if (s < 280) {
      Code(s - 256, 7);
    } else {
      Code(0xC0 + s - 280, 8);
    }
  }
  void Literal(uint8_t byte) { Symbol(byte); }
  void EndOfBlock() { Symbol(256); }
  // A match, with the symbols and extra bits its length and distance take.
  void Match(unsigned length, unsigned distance) {
    static const unsigned kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    unsigned ls = 28;
    while (kBase[ls] > length) --ls;
    const unsigned lengthExtra = (ls < 8 || ls == 28) ? 0 : ls / 4 - 1;
    Symbol(257 + ls);
    Bits(length - kBase[ls], lengthExtra);
    unsigned ds = 0, base = 1;
    for (;; ++ds) {
      const unsigned extra = ds < 4 ? 0 : ds / 2 - 1;
      if (distance < base + (1u << extra)) {
        Code(ds, 5);
        Bits(distance - base, extra);
        return;
      }
      base += 1u << extra;
    }
  }
  void DistanceSymbol(unsigned ds) { Code(ds, 5); }
  void StoredBlock(bool final, const std::string& data, bool badComplement = false) {
    Bits(final ? 1 : 0, 1), Bits(0, 2);
    Align();
    const unsigned n = static_cast<unsigned>(data.size());
    Bits(n, 16);
    Bits((~n & 0xFFFF) ^ (badComplement ? 1 : 0), 16);
    for (char c : data) Bits(static_cast<uint8_t>(c), 8);
  }
  void Align() {
    while (used_ != 0) Bit(0);
  }
  std::string Finish() {
    Align();
    return bytes_;
  }

 private:
  void Bit(unsigned bit) {
    if (used_ == 0) bytes_.push_back('\0');
    bytes_.back() = static_cast<char>(static_cast<uint8_t>(bytes_.back()) | (bit << used_));
    used_ = (used_ + 1) & 7;
  }
  std::string bytes_;
  unsigned used_ = 0;
};

struct InflateOutcome {
  InflateStatus status = InflateStatus::kError;
  InflateError error = InflateError::kNone;
  uint64_t errorOffset = 0;
  std::string output;
};

// The inflater over `stream` cut into pieces of `piece` bytes (or at the
// given cuts), writing into rooms of `room` bytes, then finished.
inline InflateOutcome RunInflate(const std::string& stream, InflateFormat format, bool strict, size_t piece,
                                 size_t room, const std::vector<size_t>& cuts = {}) {
  // One state for the whole run: 90 KiB allocated for each stream costs
  // more than the stream under Wine.
  static const std::unique_ptr<Inflate> state(new Inflate);
  InflateStart(*state, format, strict);
  std::vector<uint8_t> out(room);
  InflateOutcome outcome;
  std::vector<size_t> ends = cuts;
  if (ends.empty()) {
    for (size_t at = piece; at < stream.size(); at += piece) ends.push_back(at);
  }
  ends.push_back(stream.size());
  size_t from = 0;
  InflateStatus status = InflateStatus::kNeedInput;
  for (size_t end : ends) {
    InflateIo io{reinterpret_cast<const uint8_t*>(stream.data()) + from, end - from, out.data(), out.size()};
    from = end;
    for (;;) {
      status = InflateRun(*state, io);
      outcome.output.append(reinterpret_cast<char*>(out.data()), out.size() - io.outSize);
      io.out = out.data();
      io.outSize = out.size();
      if (status != InflateStatus::kOutputFull) break;
    }
    if (status == InflateStatus::kError) break;
    if (status != InflateStatus::kNeedInput && status != InflateStatus::kEnd) break;
  }
  if (status != InflateStatus::kError) status = InflateFinish(*state);
  outcome.status = status;
  outcome.error = state->error;
  outcome.errorOffset = state->errorOffset;
  return outcome;
}

}  // namespace oxtarn::test
