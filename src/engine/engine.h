// The extraction engine: one pass over the input in chunks of a fixed size,
// in constant memory whatever the input's size. It finds the start marker,
// decodes the block as it streams past and writes each chunk's bytes, holding
// back only the few bytes at a chunk's end that could begin the end marker.
// The plug-in's exports and every command that extracts run through it.
#pragma once

#include <cstdint>

#include "common/host_char.h"
#include "fileio/backend.h"
#include "text/base64.h"
#include "text/inflate.h"
#include "text/utf16_input.h"
#include "text/xml_scan.h"

namespace oxtarn {

// Input read per chunk: large enough that the system calls cost nothing
// beside the copy, small enough that a chunk, and the piece it decodes to,
// are still in the cache when the next thread takes them (measured with the
// reader and writer threads: 256 KiB 0.79-0.93 x the streaming floor,
// 1 MiB 0.86-0.96 x, on the three shapes).
constexpr size_t kChunkSize = size_t(256) << 10;

// Decoded bytes held in memory while a tag with "*" waits for its start
// marker on an input that cannot be read twice.
constexpr size_t kHoldLimit = size_t(8) << 20;

// What a block's decoded bytes are: the output itself, or a compressed
// stream the output is inflated from (gzip or zlib by its header, or raw
// deflate, which has none).
enum class InflateMode : uint8_t { kNone, kAuto, kRaw };

struct ExtractOptions {
  bool strict = false;       // refuse a block that is not clean Base64 (see kNotWhole)
  bool checkDigest = false;  // the decoded bytes must have `digest` as SHA-256
  uint8_t digest[32] = {};
  // The decoded bytes are inflated; the digest and the output are then the
  // inflated bytes, the file as installed.
  InflateMode inflate = InflateMode::kNone;
  bool toStandardOutput = false;  // write standard output, not the named file
  bool dryRun = false;            // write nothing; the report says what would be
  bool readToEnd = false;         // read past the block, to count the input
  // The block is the character data of the first element named `tag` (see
  // text/xml_scan.h): comments skipped, CDATA unwrapped, references to white
  // space taken as white space; strict refuses any other markup or reference.
  bool xml = false;
  // Windows: an output held open by another program is put in place at the
  // next start of the system (the report's atReboot), not refused.
  bool rebootOk = false;
  // An output that already holds exactly the decoded bytes is left alone:
  // not written, renamed or touched (the report's `unchanged`).
  bool ifDiff = false;
  Base64Kernel kernel = Base64Kernel::kAuto;
  size_t chunkSize = kChunkSize;  // tests take it down to 1
  // For a command that explains an input: sees every chunk the cut reads
  // (inBlock false; with a "*" tag a disk file passes twice; not the passes
  // that strip or locate a refused byte, which read raw) and the block's
  // bytes as they are decoded (inBlock true, `at` their offset in the input).
  void (*observe)(void* context, const uint8_t* bytes, size_t size, uint64_t at, bool inBlock) = nullptr;
  void* observeContext = nullptr;
  // For a caller that shows how far it got: after every chunk read, the most
  // bytes a pass has read so far (it never goes back when a disk file is
  // read twice) and the input's size from where reading began (kNoPosition
  // when it cannot be known, as for a pipe), and the bytes the call's
  // compressed blocks have inflated so far (0 when none is compressed).
  void (*progress)(void* context, uint64_t done, uint64_t size, uint64_t inflated) = nullptr;
  void* progressContext = nullptr;
};

enum class ExtractResult {
  kWritten,          // the output holds the decoded block
  kInputUnreadable,  // the input cannot be opened
  kReadFailed,       // a read failed part-way
  kNoStartMarker,    // the input holds no start marker
  kNeedsSeekable,    // a "*" tag on a stream whose block outgrew kHoldLimit
  kNotWhole,         // strict: no end marker, a byte other than Base64, "=" and white
                     // space, or a pad the tolerant rules bend; stripping: no end marker
  kNotInflated,      // inflating: the decoded bytes are no whole compressed stream
                     // (ExtractReport::inflateError says why), or strict: bytes after it
  kDigestMismatch,   // the decoded (or inflated) bytes have another SHA-256
  kCannotCreate,     // the output cannot be created or put in place
  kOutputReadOnly,   // the existing output is read-only: refused, untouched
  kOutputInUse,      // another program held the output past the retries
  kWriteFailed,      // a write failed part-way
  kOutOfMemory,
  kUsage,  // words no call can run: ExtractEachStream given no pair, or too many
};

// What the engine found and did; ExtractStream fills it all. Offsets count
// from where the input was first read (for standard input, its position
// then); kNoPosition where a marker was not found.
struct ExtractReport {
  ExtractResult result;
  // The input's text: plain bytes, or UTF-16 by its byte order mark, read
  // as UTF-8. Then the offsets below count those UTF-8 bytes (the mark not
  // included), and inputSize the file's bytes.
  TextEncoding encoding;
  uint32_t systemError;  // the failing call's error code, or 0
  uint64_t inputSize;    // bytes read (all of them with readToEnd)
  uint64_t startAt;      // the start marker as written
  uint64_t prefixAt;     // with "*": the prefix the cut passed,
  uint64_t restAt;       // and the rest of the marker after it
  uint64_t blockAt;
  uint64_t blockSize;
  bool endFound;
  uint64_t written;
  bool atReboot;       // written beside the output, put in place at the next start
  bool unchanged;      // ifDiff: the output held the decoded bytes and was left alone
  uint8_t digest[32];  // of the decoded (or inflated) bytes, when asked for
  // Inflating: the bytes it made, and the first refusal with its offset in
  // the decoded stream (kNone when it ended whole and checked).
  uint64_t inflated;
  InflateError inflateError;
  uint64_t inflateErrorAt;
  Base64Stream decoder;  // counts and notes of the decoding; with `xml`, its
                         // offsets count in the input from blockAt
  XmlScan xml;           // with `xml`: the scan, and what strict refuses (its name and
                         // text point into the call's buffers: not read after it)
  // Strict, refused for a foreign byte in a disk file: its line and column
  // (from 1; 0 when not known).
  uint64_t foreignLine, foreignColumn;
};

// Decodes the block under `tag` in `inputName` ("CON" in any letter case:
// standard input) into `outputName`. Nothing is created unless the start
// marker is found; a regular-file output appears only whole, and after any
// failure its name holds what it held before (see PendingOutput).
ExtractResult ExtractStream(HostText inputName, HostText tag, HostText outputName,
                            const ExtractOptions& options, ExtractReport& report);

// Why an output could not be begun or put in place: in use, read-only, or
// any other reason it could not be created.
ExtractResult OutputFailure(const PendingOutput& file);

// Where a strict refusal's first foreign byte (or, with `xml`, refused
// markup) stands in the input, or kNoPosition.
uint64_t ForeignByteAt(const ExtractReport& report);

}  // namespace oxtarn
