// Holds a file open as a running program holds its own files: reading,
// sharing reading and writing but not deletion, so that while it runs the
// file can be neither replaced nor removed. tests/e2e/replace.sh runs it
// beside an installer.
//
//   holder FILE READY RELEASE   hold FILE, create READY once it is held, and
//                               let go once the file RELEASE exists
//   holder FILE READY MS        the same, letting go after MS milliseconds
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: holder FILE READY (RELEASE | MS)\n");
    return 2;
  }
  const HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "holder: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  const HANDLE ready =
      CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  char* end = nullptr;
  const unsigned long ms = std::strtoul(argv[3], &end, 10);
  if (*argv[3] != 0 && *end == 0) {
    Sleep(static_cast<DWORD>(ms));
  } else {
    while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  }
  CloseHandle(held);
  return 0;
}
