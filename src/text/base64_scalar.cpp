// The portable decoder, written once as a stream: a whole text is one piece.
// It is the reference for every vector kernel, which only ever take over the
// bulk of a piece while no group is open.
#include "text/base64.h"
#include "text/base64_bulk.h"
#include "text/base64_table.h"

namespace oxtarn {
namespace {

constexpr uint8_t kPad = kBase64Pad;
constexpr uint8_t kSkip = kBase64Skip;
constexpr const Base64Table& kTable = kBase64Table;

// A pad takes part in the formulas as the 16-bit value -1 widened to 32 bits,
// so shifting it right moves ones in from the top.
constexpr uint32_t kPadValue = 0xFFFFFFFFu;
constexpr uint32_t SlotValue(uint8_t v) { return v == kPad ? kPadValue : v; }

// Where a pad the decoder appended at the end stands.
constexpr uint64_t kAppendedAt = ~uint64_t(0);

void NoteOddGroup(Base64Stream& s, const uint8_t* bytes, size_t count, uint64_t outputAt) {
  if (s.oddGroupCount < kBase64OddGroupsNoted) {
    Base64OddGroup& odd = s.oddGroups[s.oddGroupCount];
    odd.place = s.slot[0] == kPadValue ? 0 : 1;
    odd.appended = s.slotAt[odd.place] == kAppendedAt;
    odd.padAt = odd.appended ? s.position : s.slotAt[odd.place];
    odd.outputAt = outputAt;
    odd.count = static_cast<uint8_t>(count);
    for (size_t k = 0; k < count; ++k) odd.bytes[k] = bytes[k];
  }
  ++s.oddGroupCount;
}

void NoteStop(Base64Stream& s) {
  const int place = s.slot[2] == kPadValue ? 2 : 3;
  s.stopped = true;
  s.stopPadAt = s.slotAt[place];
  for (int later = place + 1; later < 4; ++later) {
    if (s.slot[later] != kPadValue) ++s.digitsNotDecoded;
  }
}

// Emits the bytes of the full group at `out + o`; false when a pad in the
// third or fourth place ends all decoding.
bool EmitGroup(Base64Stream& s, uint8_t* out, size_t& o) {
  const uint32_t* v = s.slot;
  const size_t first = o;
  out[o++] = static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4));
  const bool thirdIsPad = v[2] == kPadValue;
  if (!thirdIsPad) out[o++] = static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2));
  const bool fourthIsPad = !thirdIsPad && v[3] == kPadValue;
  if (!thirdIsPad && !fourthIsPad) out[o++] = static_cast<uint8_t>((v[2] << 6) | v[3]);
  if (v[0] == kPadValue || v[1] == kPadValue) NoteOddGroup(s, out + first, o - first, s.produced + first);
  s.filled = 0;
  if (thirdIsPad || v[3] == kPadValue) {
    NoteStop(s);
    return false;
  }
  return true;
}

// Takes one byte into the open group; false once decoding has stopped.
inline bool TakeByte(Base64Stream& s, uint8_t byte, uint64_t at, uint8_t* out, size_t& o) {
  const uint8_t v = kTable.value[byte];
  if (v == kSkip) return true;
  ++s.symbols;
  if (v != kPad) s.digitsMod4 = (s.digitsMod4 + 1) & 3;
  s.slot[s.filled] = SlotValue(v);
  s.slotAt[s.filled] = at;
  if (++s.filled < 4) return true;
  return EmitGroup(s, out, o);
}

// Strict text holds digits, pads and white space (space, tab, CR, LF) only.
inline bool IsStrictTextByte(uint8_t b) {
  return kTable.value[b] != kSkip || b == ' ' || b == '\t' || b == '\r' || b == '\n';
}

// Keeps the bytes of `in` from `from` on, up to what it takes to tell what the
// foreign byte begins. Runs before decoding moves past them: in place, the
// output never reaches bytes still to be read.
void KeepForeignBytes(Base64Stream& s, const uint8_t* in, size_t from, size_t size) {
  for (size_t i = from; i < size && s.foreignSeen < sizeof s.foreignBytes; ++i)
    s.foreignBytes[s.foreignSeen++] = in[i];
}

// While a strict stream has found no foreign byte it looks at every byte the
// portable decoder skips; the kernels look at theirs in their own pass.
inline bool WatchesForeign(const Base64Stream& s) { return s.noteForeign && s.foreignAt == kNoForeignByte; }

// Notes `in[i]` as the first foreign byte when it is one.
inline bool NoteIfForeign(Base64Stream& s, const uint8_t* in, size_t i, size_t size) {
  if (IsStrictTextByte(in[i])) return false;
  s.foreignAt = s.position + i;
  KeepForeignBytes(s, in, i, size);
  return true;
}

// Decodes a piece; returns where decoding stopped, or `size`. A group an
// earlier piece left open is completed byte by byte; the vector kernel then
// takes over the bulk at the first place no group is open. A strict kernel
// stops before a block with a foreign byte; once this code has found it, the
// kernel takes over again, checking nothing more.
size_t DecodePiece(Base64Stream& s, const uint8_t* in, size_t size, uint8_t* out, size_t& o) {
  bool vectorTried = s.kernel == Base64Kernel::kScalar;
  bool watch = WatchesForeign(s);
  for (size_t i = 0; i < size; ++i) {
    if (s.filled == 0) {
      if (!vectorTried) {
        vectorTried = true;
        const Base64Bulk bulk = DecodeBulkWith(s.kernel, in + i, size - i, out + o, watch);
        i += bulk.consumed;
        o += bulk.produced;
        s.symbols += bulk.produced / 3 * 4;
      }
      // Whole groups of four digits: the bulk of any well-formed line. Reads
      // a group before writing its bytes, which keeps in-place decoding safe.
      while (i + 4 <= size) {
        const uint32_t a = kTable.value[in[i]], b = kTable.value[in[i + 1]];
        const uint32_t c = kTable.value[in[i + 2]], d = kTable.value[in[i + 3]];
        if ((a | b | c | d) >= 64) break;
        out[o] = static_cast<uint8_t>((a << 2) | (b >> 4));
        out[o + 1] = static_cast<uint8_t>((b << 4) | (c >> 2));
        out[o + 2] = static_cast<uint8_t>((c << 6) | d);
        o += 3;
        i += 4;
        s.symbols += 4;
      }
      if (i == size) break;
    }
    if (watch && NoteIfForeign(s, in, i, size)) {
      watch = false;
      vectorTried = s.kernel == Base64Kernel::kScalar;
    }
    if (!TakeByte(s, in[i], s.position + i, out, o)) return i + 1;
  }
  return size;
}

// After a stop nothing more is decoded, but the digits are still counted, and
// a strict stream still looks for a foreign byte.
void CountAfterStop(Base64Stream& s, const uint8_t* in, size_t from, size_t size) {
  bool watch = WatchesForeign(s);
  for (size_t i = from; i < size; ++i) {
    if (watch && NoteIfForeign(s, in, i, size)) watch = false;
    const uint8_t v = kTable.value[in[i]];
    if (v == kSkip) continue;
    ++s.symbols;
    if (v != kPad) ++s.digitsNotDecoded;
  }
}

bool Begins(const Base64Stream& s, const char* text) {
  size_t i = 0;
  for (; text[i] != 0; ++i) {
    if (i >= s.foreignSeen || s.foreignBytes[i] != uint8_t(text[i])) return false;
  }
  return true;
}

}  // namespace

Base64Foreign ClassifyBase64Foreign(const Base64Stream& s) {
  if (s.foreignAt == kNoForeignByte) return Base64Foreign::kNone;
  if (Begins(s, "<![CDATA[")) return Base64Foreign::kCdata;
  if (Begins(s, "<!--")) return Base64Foreign::kComment;
  if (Begins(s, "<") || Begins(s, ">")) return Base64Foreign::kMarkup;
  if (Begins(s, "&")) return Base64Foreign::kEntity;
  return s.foreignBytes[0] >= 0x80 ? Base64Foreign::kNonAscii : Base64Foreign::kOther;
}

void Base64StreamInit(Base64Stream& stream, Base64Kernel kernel, bool noteForeign) {
  stream = Base64Stream();
  // Chosen here, once per text: what a test or benchmark forced applies to
  // every stream, the engine's too, and the stream says which kernel ran.
  stream.kernel = kernel == Base64Kernel::kAuto ? ActiveBase64Kernel() : kernel;
  stream.noteForeign = noteForeign;
  stream.foreignAt = kNoForeignByte;
}

size_t Base64StreamFeed(Base64Stream& s, const uint8_t* in, size_t size, uint8_t* out) {
  // The bytes after a foreign byte an earlier piece ended in, before decoding
  // may overwrite `in`.
  if (s.foreignAt != kNoForeignByte && s.foreignSeen < sizeof s.foreignBytes)
    KeepForeignBytes(s, in, 0, size);
  size_t o = 0;
  const size_t i = s.stopped ? 0 : DecodePiece(s, in, size, out, o);
  if (s.stopped) CountAfterStop(s, in, i, size);
  s.position += size;
  s.produced += o;
  return o;
}

size_t Base64StreamFinish(Base64Stream& s, uint8_t* out) {
  // Pads that complete the digit count to a multiple of four are appended; a
  // group they do not complete is dropped, and so are pads left over.
  size_t o = 0;
  const uint32_t appended = (4 - s.digitsMod4) & 3;
  if (!s.stopped && s.filled > 0 && s.filled + appended >= 4) {
    while (s.filled < 4) {
      s.slot[s.filled] = kPadValue;
      s.slotAt[s.filled++] = kAppendedAt;
    }
    EmitGroup(s, out, o);
  }
  s.filled = 0;
  s.produced += o;
  return o;
}

size_t DecodeBase64With(Base64Kernel kernel, const uint8_t* in, size_t size, uint8_t* out) {
  Base64Stream stream;
  Base64StreamInit(stream, kernel);
  const size_t bulk = Base64StreamFeed(stream, in, size, out);
  return bulk + Base64StreamFinish(stream, out + bulk);
}

size_t DecodeBase64Scalar(const uint8_t* in, size_t size, uint8_t* out) {
  return DecodeBase64With(Base64Kernel::kScalar, in, size, out);
}

}  // namespace oxtarn
