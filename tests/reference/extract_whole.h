// The extraction the simple way, the whole input in memory: one read, the
// cut, the decoder in place, one write. The reference that tests and fuzzing
// hold the streaming engine to; not part of what ships.
#pragma once

#include "common/host_char.h"

namespace oxtarn {

// True when the output was written.
bool DecodeWholeFile(HostText inputName, HostText tag, HostText outputName);

}  // namespace oxtarn
