// File names as the operating system takes them.
#pragma once

#include "common/buffer.h"
#include "common/host_char.h"

namespace oxtarn {

// The name up to its first zero, zero-terminated for the system. An empty
// name gives false, so that it fails like any name that cannot be opened on
// every system (not every Windows-like one fails it by itself).
inline bool TerminatedName(HostText name, Buffer<HostChar>& path) {
  const size_t end = FindElement(name, HostChar(0));
  if (end != kNotFound) name = name.Head(end);
  if (name.empty() || !path.Allocate(name.size + 1)) return false;
  for (size_t i = 0; i < name.size; ++i) path.data()[i] = name[i];
  path.data()[name.size] = HostChar(0);
  return true;
}

// True for a name that is empty up to its first zero: no file has it.
inline bool IsEmptyName(HostText name) { return name.empty() || name[0] == HostChar(0); }

}  // namespace oxtarn
