// One request, start to end: read the input, cut the tagged block, decode it
// and write the output file.
#pragma once

#include "common/buffer.h"
#include "common/host_char.h"

namespace oxtarn {

// "<" tag ">" and "</" tag ">" as bytes (Unicode builds encode the tag as
// UTF-8, since the input is bytes). False when memory runs out.
bool BuildMarkers(HostText tag, ByteBuffer& startMarker, ByteBuffer& endMarker);

// Handles "|input|tag|output|". Reports nothing: when the input cannot be read
// or holds no start marker, no output file is created or touched.
void ProcessRequest(HostText request);

}  // namespace oxtarn
