// The file layer the engine reads through, with real files in a scratch
// folder: opening by name, reading in chunks, positions and what a handle
// says it has open; and the name rules for standard input.
#include <gtest/gtest.h>

#include "fileio/backend.h"
#include "fileio/name.h"
#include "support.h"

namespace oxtarn::test {
namespace {

// Turns the test's name into the host string type and opens it in the shared read mode; a failed
// open comes back as kInvalidFileHandle, which the tests check before reading.
FileHandle OpenToRead(const std::string& name) {
  return OpenFileWithMode(AsHost(Host(name)), ModeReadShared);
}

// The rest of an open file, read in chunks of `chunk` bytes.
Bytes ReadRest(FileHandle handle, uint32_t chunk = 4) {
  Bytes text;
  char part[64];
  // got starts at 1 only to enter the loop, which ends on the first read of zero bytes: ten bytes
  // in chunks of 3 take reads of 3, 3, 3, 1 and 0. The chunk must not exceed the 64 bytes of part.
  for (uint32_t got = 1; got > 0;) {
    // A failed read returns a marker that no expected text equals, so the caller's comparison
    // fails where it can be seen.
    if (!ReadChunk(handle, part, chunk, got)) return "<read failed>";
    text.append(part, got);
  }
  return text;
}

TEST(OpenFileWithMode, ReadsAWholeFileWithZeroBytesAndThenItsEnd) {
  ScratchDir dir;
  // The length 10 keeps the zero bytes in the text, so a read that stopped at a zero or changed
  // the CR LF would no longer compare equal.
  const Bytes ten("\0\1\2abc\0\xff\r\n", 10);
  WriteFile(dir / "ten", ten);
  const FileHandle handle = OpenToRead(dir / "ten");
  ASSERT_NE(handle, kInvalidFileHandle);
  EXPECT_EQ(ReadRest(handle, 3), ten);
  char byte = 0;
  // Preset to 99 so the check shows that ReadChunk wrote the zero count itself.
  uint32_t got = 99;
  EXPECT_TRUE(ReadChunk(handle, &byte, 1, got));
  EXPECT_EQ(got, 0u) << "past its end a file reads nothing";
  EXPECT_TRUE(CloseFileHandle(handle));
}

TEST(OpenFileWithMode, MissingAndEmptyNamesDoNotOpen) {
  ScratchDir dir;
  EXPECT_EQ(OpenToRead(dir / "missing"), kInvalidFileHandle);
  EXPECT_EQ(OpenToRead(""), kInvalidFileHandle);
  EXPECT_EQ(OpenToRead(std::string(1, '\0') + "x"), kInvalidFileHandle) << "empty up to its first zero";
}

TEST(OpenFileWithMode, NameEndsAtItsFirstZero) {
  ScratchDir dir;
  WriteFile(dir / "real", "content");
  // The handle must be the one for real, read back in full in ReadRest's default chunks of 4.
  const FileHandle handle = OpenToRead(dir / "real" + std::string(1, '\0') + "ignored");
  ASSERT_NE(handle, kInvalidFileHandle);
  EXPECT_EQ(ReadRest(handle), "content");
  EXPECT_TRUE(CloseFileHandle(handle));
}

TEST(FilePosition, SeekingMovesWhereReadingGoesOn) {
  ScratchDir dir;
  WriteFile(dir / "f", "0123456789");
  const FileHandle handle = OpenToRead(dir / "f");
  ASSERT_NE(handle, kInvalidFileHandle);
  EXPECT_EQ(FilePosition(handle), 0u);
  ASSERT_TRUE(SeekFileTo(handle, 4));
  EXPECT_EQ(FilePosition(handle), 4u);
  EXPECT_EQ(ReadRest(handle), "456789");
  // The position counts on from the seek: 4 plus the six bytes read gives 10.
  EXPECT_EQ(FilePosition(handle), 10u);
  EXPECT_TRUE(CloseFileHandle(handle));
}

TEST(IdentifyFile, SameFileSameIdentityAndARegularFileHasItsSize) {
  ScratchDir dir;
  WriteFile(dir / "a", "0123456789");
  WriteFile(dir / "b", "x");
  const FileHandle a1 = OpenToRead(dir / "a"), a2 = OpenToRead(dir / "a"), b = OpenToRead(dir / "b");
  FileIdentity first, second, other;
  ASSERT_TRUE(IdentifyFile(a1, first) && IdentifyFile(a2, second) && IdentifyFile(b, other));
  EXPECT_TRUE(first.regular);
  EXPECT_EQ(first.size, 10u);
  // Identity is the device and file pair taken together; the sizes play no part in it.
  EXPECT_TRUE(first.device == second.device && first.file == second.file) << "two handles of one file";
  EXPECT_FALSE(first.device == other.device && first.file == other.file) << "two files";
  for (FileHandle handle : {a1, a2, b}) CloseFileHandle(handle);
}

struct SameTextCase {
  Bytes a, b;
  bool same;
};

TEST(SameTextAscii, FoldsOnlyAsciiLetters) {
  // Apart from the length cases, each false pair differs by 0x20 only, as ASCII upper and lower
  // case do: 0xc4 and 0xe4 lie outside ASCII, and [ with { and @ with ` are not letters.
  const SameTextCase cases[] = {
      {"CON", "CON", true},    {"CON", "con", true},   {"con", "CoN", true}, {"cOn", "CON", true},
      {"CON", "CON ", false},  {"CON", "CO", false},   {"", "", true},       {"", "CON", false},
      {"\xc4", "\xe4", false}, {"\x80", "\x80", true}, {"[", "{", false},    {"@", "`", false},
  };
  for (const SameTextCase& c : cases) {
    EXPECT_EQ(SameTextAscii(AsBytes(c.a), AsBytes(c.b)), c.same) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

}  // namespace
}  // namespace oxtarn::test
