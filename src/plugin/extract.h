// One request, start to end: read the input, cut the tagged block, decode it
// and write the output file.
#pragma once

#include "common/buffer.h"
#include "common/host_char.h"

namespace oxtarn {

// "<" tag ">" and "</" tag ">" as bytes (Unicode builds encode the tag as
// UTF-8, since the input is bytes). False when memory runs out.
bool BuildMarkers(HostText tag, ByteBuffer& startMarker, ByteBuffer& endMarker);

// Handles "|input|tag|output|" through the streaming engine. Reports nothing:
// when the input cannot be read or holds no start marker, no output file is
// created or touched.
void ProcessRequest(HostText request);

// The same extraction the simple way, the whole input in memory: one read,
// the cut, the decoder in place, one write. The reference that tests and
// fuzzing hold the engine to; true when the output was written.
bool ExtractWholeFile(HostText inputName, HostText tag, HostText outputName);

}  // namespace oxtarn
