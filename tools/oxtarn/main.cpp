// The oxtarn command. `oxtarn call REQUEST` plays the installer's part: it
// pushes REQUEST on a host stack, calls the plug-in function and exits 0,
// reporting nothing, as an installer would see it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/export.h"

namespace {

constexpr int kInstallerStringSize = 1024;

int Usage() {
  std::fprintf(stderr, "usage: oxtarn call \"|INPUT|TAG|OUTPUT|\"\n");
  return 2;
}

// Builds a one-entry stack as an installer would (the entry is released by the
// plug-in) and calls it.
int Call(const char* request) {
  const size_t length = std::strlen(request);
  const size_t stringSize = length + 1 > kInstallerStringSize ? length + 1 : kInstallerStringSize;
  auto* entry =
      static_cast<oxtarn::HostStackEntry*>(std::calloc(1, sizeof(oxtarn::HostStackEntry) + stringSize));
  if (entry == nullptr) return 0;
  std::memcpy(entry->text, request, length);
  oxtarn::HostStackEntry* top = entry;
  Oxtarn(nullptr, static_cast<int>(stringSize), nullptr, &top, nullptr);
  // A request the plug-in did not take stays the caller's to release.
  std::free(top);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "call") == 0) return Call(argv[2]);
  return Usage();
}
