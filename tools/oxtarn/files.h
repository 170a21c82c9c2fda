// The command's own file helpers: whole files, a stream read in pieces, and
// an output that replaces its name only once written. Plain C++ and <cstdio>,
// so that the same code builds natively and as oxtarn.exe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace oxtarn::tool {

// "-" names standard input or standard output.
bool IsDash(const std::string& name);

// Switches a standard stream to binary mode (no CR LF translation on Windows).
void SetBinaryMode(std::FILE* stream);

// How a name appears in a message: quoted, or "standard input".
std::string Shown(const std::string& name);

// The whole content of a file or of standard input ("-"). False with `reason`
// set (the system's error text) when it cannot be read.
bool ReadWhole(const std::string& name, std::string& data, std::string& reason);

// Writes `data` as the whole file, or to standard output ("-"). With
// `append`, adds it at the file's end instead. False with `reason` set.
bool WriteWhole(const std::string& name, const std::string& data, bool append, std::string& reason);

// The system's text for an errno value.
std::string ErrorText(int error);

// A file or standard input ("-") read piece by piece.
class InputStream {
 public:
  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream();

  bool Open(const std::string& name, std::string& reason);
  // Fills `buffer` as far as the input goes; `got` < `size` only at the end.
  bool Read(char* buffer, size_t size, size_t& got, std::string& reason);
  // The size of a regular file, known before reading it; false for a pipe,
  // a device or a terminal, whose end shows only when it comes.
  bool KnownSize(uint64_t& size) const;

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
};

// Where a whole output goes. Standard output ("-") and files that are not
// regular files (devices, pipes) are written straight through. Any other name
// is written as a new file beside it, under a name created for this call, and
// takes the name's place only by Commit, so that a failure at any point
// leaves what was there before, and no partial file.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discards what Commit did not finish

  bool Open(const std::string& name, std::string& reason);
  bool Write(const char* data, size_t size, std::string& reason);
  // Flushes everything and puts the new file in place.
  bool Commit(std::string& reason);
  // Removes the temporary file, once it is sure to be the one this call made.
  void Discard();

 private:
  bool CreateTemporary(std::string& reason);
  bool SameFileAsCreated() const;

  std::FILE* file_ = nullptr;
  bool toStdout_ = false;
  std::string target_;     // the file that the temporary replaces
  std::string temporary_;  // empty when writing straight through
#if defined(_WIN32)
  unsigned long volume_ = 0, indexHigh_ = 0, indexLow_ = 0;
#else
  uint64_t device_ = 0, inode_ = 0;
#endif
};

}  // namespace oxtarn::tool
