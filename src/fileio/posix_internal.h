// What the POSIX backend's files (backend_posix.cpp, output_posix.cpp,
// names_posix.cpp) share: a handle as a descriptor, and the fault seam.
// Internal to fileio/.
#pragma once

#include "common/host_char.h"
#include "fileio/backend.h"

namespace oxtarn {

static_assert(sizeof(HostChar) == 1, "natively, names are bytes");

inline int Descriptor(FileHandle handle) { return static_cast<int>(handle); }

// The fault seam, once a platform call has run: true, with errno EIO, when a
// test has armed this call to fail. The caller then undoes what the call did,
// so that the failure is one the system could really report.
bool SeamFails();

}  // namespace oxtarn
