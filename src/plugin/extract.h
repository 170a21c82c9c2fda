// One request, start to end: read the input, cut the tagged block, decode it
// and write the output file.
#pragma once

#include "common/buffer.h"
#include "common/host_char.h"

namespace oxtarn {

// "<" tag ">" and "</" tag ">" as bytes (Unicode builds encode the tag as
// UTF-8, since the input is bytes). False when memory runs out.
bool BuildMarkers(HostText tag, ByteBuffer& startMarker, ByteBuffer& endMarker);

// How one extraction ended. The plug-in reports none of it; the command-line
// tools turn it into an exit code and a message.
enum class ExtractResult {
  kWritten,         // the output holds the decoded block
  kNoInput,         // the input could not be read, or is empty
  kNoStartMarker,   // nothing written, the output untouched
  kWriteFailed,     // the output could not be (fully) written
  kOutOfMemory,     // nothing written
};

// Reads `inputName` ("CON": standard input), decodes the block under `tag`
// and writes it as `outputName`.
ExtractResult ExtractToFile(HostText inputName, HostText tag, HostText outputName);

// Handles "|input|tag|output|". Reports nothing: when the input cannot be read
// or holds no start marker, no output file is created or touched.
void ProcessRequest(HostText request);

}  // namespace oxtarn
