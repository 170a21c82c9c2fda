// The command's own file helpers: whole files, a stream read in pieces, and
// an output that replaces its name only once written. Plain C++ and <cstdio>,
// so that the same code builds natively and as oxtarn.exe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fileio/backend.h"

namespace oxtarn::tool {

// "-" names standard input or standard output.
bool IsDash(const std::string& name);

// Switches a standard stream to binary mode (no CR LF translation on Windows).
void SetBinaryMode(std::FILE* stream);

// How a name appears in a message: quoted, or "standard input" for "-".
std::string Shown(const std::string& name);

// The whole content of a file or of standard input ("-"). False with `reason`
// set (the system's error text) when it cannot be read.
bool ReadWhole(const std::string& name, std::string& data, std::string& reason);

// The system's text for an errno value.
std::string ErrorText(int error);
// The system's text for the core file layer's last error.
std::string LastErrorText();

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

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
};

// Where a whole output goes: the core's PendingOutput, as the engine uses
// it. Standard output ("-") and files that are not regular files (devices,
// pipes) are written straight through; a regular file is written beside its
// name and takes the name's place only by Commit, so that a failure at any
// point leaves what was there before.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discards what Commit did not finish

  bool Open(const std::string& name, std::string& reason);
  bool Write(const char* data, size_t size, std::string& reason);
  // Puts the whole new file in place.
  bool Commit(std::string& reason);
  // Drops the temporary file: the name keeps what it had.
  void Discard();

 private:
  PendingOutput file_;
  bool open_ = false;
  bool toStdout_ = false;
};

}  // namespace oxtarn::tool
