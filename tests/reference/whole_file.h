// Whole-file access, the way the reference extraction reads and writes: a
// file is read into one buffer with one read, and written with one write.
#pragma once

#include <cstdint>

#include "common/buffer.h"
#include "common/host_char.h"
#include "fileio/backend.h"
#include "fileio/name.h"

namespace oxtarn {

// The thin system calls under it, one system function each (whole_file_posix.cpp,
// whole_file_win32.cpp): 32-bit sizes and positions, as the design had them.
constexpr uint8_t kSeekBegin = 0;
constexpr uint8_t kSeekCurrent = 1;
constexpr uint8_t kSeekEnd = 2;
// The new position (low 32 bits), or 0xFFFFFFFF on failure.
uint32_t SeekFile(FileHandle handle, int32_t distance, uint8_t method);
// The size in bytes (low 32 bits), or 0xFFFFFFFF on failure.
uint32_t QueryFileSize(FileHandle handle);
// Bytes read: every requested byte that exists for a disk file; for a pipe,
// whatever one read delivers. 0 on failure or at the end.
uint32_t ReadBuffer(FileHandle handle, void* buffer, uint32_t count);
// True for a regular file on disk; false for pipes, devices and consoles.
bool IsDiskFile(FileHandle handle);
void DeleteFileByName(HostText name);

// Largest content held: sizes are 32-bit and negative counts read nothing.
constexpr uint32_t kMaxContentSize = 0x7FFFFFFFu;

// Reads from the handle's current position to its end into `text` (emptied
// first). Empty for no handle, an empty or oversized file, or when memory runs
// out. A pipe or device is read in chunks until its end.
void ReadHandleToString(FileHandle handle, ByteBuffer& text);

// Reads a whole named file into `text`; "CON" in any letter case is standard
// input, read from its current position. Empty when the file cannot be read.
void ReadFileToString(HostText name, ByteBuffer& text);

// Creates or truncates the named file (the name ends at its first zero) and
// writes `count` bytes with one write. Returns the bytes written; 0 when it
// cannot be created. A regular file that got fewer bytes than asked is removed.
uint32_t WriteBufferToFile(HostText name, const uint8_t* buffer, uint32_t count);

// True when every byte of `data` was written.
bool WriteStringToFile(HostText name, ByteView data);

}  // namespace oxtarn
