// Whole-file reading and writing through the platform layer, with real files
// in a scratch folder.
#include <gtest/gtest.h>

#include "reference/whole_file.h"
#include "support.h"

namespace oxtarn::test {
namespace {

Bytes ReadName(const std::string& name) {
  ByteBuffer text;
  ReadFileToString(AsHost(Host(name)), text);
  return ToBytes(text.view());
}

TEST(ReadFileToString, ReadsWholeFileWithZeroBytes) {
  ScratchDir dir;
  const Bytes ten("\0\1\2abc\0\xff\r\n", 10);
  WriteFile(dir / "ten", ten);
  EXPECT_EQ(ReadName(dir / "ten"), ten);
}

TEST(ReadFileToString, UnreadableNamesGiveEmptyContent) {
  ScratchDir dir;
  WriteFile(dir / "empty", "");
  EXPECT_EQ(ReadName(dir / "empty"), "");
  EXPECT_EQ(ReadName(dir / "missing"), "");
  EXPECT_EQ(ReadName(""), "");
}

TEST(ReadFileToString, NameEndsAtFirstZero) {
  ScratchDir dir;
  WriteFile(dir / "real", "content");
  std::string name = dir / "real";
  name += '\0';
  name += "ignored";
  EXPECT_EQ(ReadName(name), "content");
}

TEST(ReadHandleToString, NoHandleGivesEmpty) {
  ByteBuffer text;
  ReadHandleToString(kNoFileHandle, text);
  EXPECT_TRUE(text.empty());
}

TEST(ReadHandleToString, ReadsFromCurrentPosition) {
  ScratchDir dir;
  WriteFile(dir / "f", "0123456789");
  const FileHandle handle = OpenFileWithMode(AsHost(Host(dir / "f")), ModeReadShared);
  ASSERT_NE(handle, kInvalidFileHandle);
  EXPECT_EQ(SeekFile(handle, 4, kSeekBegin), 4u);
  ByteBuffer text;
  ReadHandleToString(handle, text);
  EXPECT_EQ(ToBytes(text.view()), "456789");
  EXPECT_EQ(SeekFile(handle, 0, kSeekEnd), 10u);
  ReadHandleToString(handle, text);
  EXPECT_TRUE(text.empty()) << "at its end a file reads as empty";
  EXPECT_TRUE(CloseFileHandle(handle));
}

TEST(WriteStringToFile, CreatesOverwritesAndTruncates) {
  ScratchDir dir;
  const std::string out = dir / "out";
  EXPECT_TRUE(WriteStringToFile(AsHost(Host(out)), AsBytes(Bytes("first, longer content"))));
  EXPECT_EQ(ReadFile(out), "first, longer content");
  EXPECT_TRUE(WriteStringToFile(AsHost(Host(out)), AsBytes(Bytes("second"))));
  EXPECT_EQ(ReadFile(out), "second");
  EXPECT_TRUE(WriteStringToFile(AsHost(Host(out)), AsBytes(Bytes(""))));
  EXPECT_TRUE(Exists(out));
  EXPECT_EQ(ReadFile(out), "");
}

TEST(WriteStringToFile, MissingFolderWritesNothing) {
  ScratchDir dir;
  const std::string out = dir / "no-such-folder/out";
  EXPECT_EQ(WriteBufferToFile(AsHost(Host(out)), reinterpret_cast<const uint8_t*>("abc"), 3), 0u);
  EXPECT_FALSE(WriteStringToFile(AsHost(Host(out)), AsBytes(Bytes("abc"))));
  EXPECT_TRUE(WriteStringToFile(AsHost(Host(out)), AsBytes(Bytes(""))))
      << "nothing to write and nothing written count as equal";
  EXPECT_FALSE(Exists(out));
  EXPECT_FALSE(WriteStringToFile(AsHost(Host("")), AsBytes(Bytes("abc"))));
}

struct SameTextCase {
  Bytes a, b;
  bool same;
};

TEST(SameTextAscii, FoldsOnlyAsciiLetters) {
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
