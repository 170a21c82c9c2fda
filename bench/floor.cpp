// The floor of the whole-file design, for comparing whole processes: reads
// the whole input into one new buffer with one read and writes three quarters
// of it with one write, doing nothing in between. Its buffer comes from the
// same platform memory as the plug-in's, so that only the work in between
// differs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/memory.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor INPUT OUTPUT\n");
    return 2;
  }
  const int in = open(argv[1], O_RDONLY);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0) return 1;
  const size_t size = static_cast<size_t>(info.st_size);
  auto* buffer = static_cast<char*>(oxtarn::AllocateMemory(size));
  if (buffer == nullptr) return 1;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(in, buffer + got, size - got);
    if (n <= 0) return 1;
    got += static_cast<size_t>(n);
  }
  close(in);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return 1;
  const size_t keep = size / 4 * 3;
  for (size_t put = 0; put < keep;) {
    const ssize_t n = write(out, buffer + put, keep - put);
    if (n <= 0) return 1;
    put += static_cast<size_t>(n);
  }
  close(out);
  oxtarn::FreeMemory(buffer);
  return 0;
}
