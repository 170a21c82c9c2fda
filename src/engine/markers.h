// The markers an extraction looks for, made from the tag.
#pragma once

#include "common/buffer.h"
#include "common/host_char.h"

namespace oxtarn {

// "<" tag ">" and "</" tag ">" as bytes (Unicode builds encode the tag as
// UTF-8, since the input is bytes). False when memory runs out.
bool BuildMarkers(HostText tag, ByteBuffer& startMarker, ByteBuffer& endMarker);

}  // namespace oxtarn
