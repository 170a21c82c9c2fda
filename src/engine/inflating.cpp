// A compressed block: its decoded bytes are fed to the inflater as they come,
// and what it makes is the output, hashed here on the engine's thread (the
// reader's hashing hands over decoded pieces, and these are not those). A
// stream the inflater refuses, or one not whole at the block's end, is only
// noted: CheckBlocks refuses the block, after strict reading's own refusal,
// so that a damaged Base64 text is named as such. The stream's errors count
// offsets in the decoded bytes.
#include "engine/run.h"

namespace oxtarn {
namespace {

// Each of the two rooms the inflater fills before a hand-over: one write each.
constexpr size_t kInflateRoom = size_t(256) << 10;

void NoteRefusal(ExtractReport& r, const Inflate& s) {
  r.inflateError = s.error;
  r.inflateErrorAt = s.errorOffset;
}

// The inflater's sink (its context the Run): a span of the active block's
// output, written behind while the inflater fills the other room, which the
// write before it has left free.
uint8_t* TakeInflated(void* context, const uint8_t* bytes, size_t size) {
  Run& run = *static_cast<Run*>(context);
  Block& b = *run.cut.active;
  b.report->inflated += size;
  run.source.inflated += size;
  if (b.words->checkDigest) Sha256Update(b.sha, bytes, size);
  if (!Put(run, b, bytes, size)) return nullptr;
  Inflating& f = run.inflating;
  f.next = bytes == f.rooms[0].data() ? f.rooms[1].data() : f.rooms[0].data();
  return f.next;
}

}  // namespace

// The state and room, when some pair inflates: allocated once for the call,
// freed with the Run whichever way it ends.
bool StartInflating(Run& run) {
  for (size_t i = 0; i < run.count; ++i) {
    if (run.blocks[i].words->inflate == InflateMode::kNone) continue;
    Inflating& f = run.inflating;
    f.next = f.rooms[0].Allocate(kInflateRoom) ? f.rooms[0].data() : nullptr;
    return f.state.Allocate(1) && f.next != nullptr && f.rooms[1].Allocate(kInflateRoom);
  }
  return true;
}

void BeginInflating(Run& run, Block& b) {
  const InflateFormat format =
      b.words->inflate == InflateMode::kRaw ? InflateFormat::kRaw : InflateFormat::kAuto;
  InflateStart(*run.inflating.state.data(), format, run.options->strict);
}

// Returns false only when the output refused the bytes (the failure noted).
bool InflateDecoded(Run& run, Block& b, const uint8_t* bytes, size_t size) {
  ExtractReport& r = *b.report;
  if (r.inflateError != InflateError::kNone) return true;  // refused already
  Inflating& f = run.inflating;
  const InflateStatus status =
      InflateFeed(*f.state.data(), bytes, size, f.next, kInflateRoom, TakeInflated, &run);
  if (status == InflateStatus::kStopped) return false;
  if (status == InflateStatus::kError) NoteRefusal(r, *f.state.data());
  return true;
}

// The block's last decoded bytes have been fed: the stream must be whole.
void EndInflating(Run& run, Block& b) {
  ExtractReport& r = *b.report;
  Inflate& s = *run.inflating.state.data();
  if (r.inflateError == InflateError::kNone && InflateFinish(s) == InflateStatus::kError) NoteRefusal(r, s);
}

}  // namespace oxtarn
