// Whole-file helpers of the command, and the probes that turn the core's
// silent failures into a reason a person can act on. Plain C++ and <cstdio>,
// so that the same code builds natively and as oxtarn.exe.
#pragma once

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

// Why the core read nothing from a file it was asked for: the system's error
// text, or a note that the file is empty (then `empty` is true) or too large.
std::string ProbeUnreadable(const std::string& name, bool& empty);

// Whether `name` can be written now, found without creating or truncating
// anything that is there.
enum class WriteProbe {
  kWritable,   // it exists and opens for writing
  kRefused,    // it cannot be created or opened; `reason` says why
  kCreatable,  // it does not exist but could be created (the probe removed it again)
};
WriteProbe ProbeWritable(const std::string& name, std::string& reason);

}  // namespace oxtarn::tool
