// ifDiff: an output that already holds the decoded bytes is left alone (no
// write, no rename, its times and identity kept, no temporary file left);
// any other existing output, or none, is written as without it. With a
// digest the existing file's digest decides, yet the block is still checked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/extract_each.h"
#include "support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace oxtarn::test {
namespace {

namespace fs = std::filesystem;

// What shows that a file was not replaced: its modification time (set to an
// old one first) and, on POSIX, its inode.
struct Stamp {
  fs::file_time_type time;
  uint64_t inode = 0;
  bool operator==(const Stamp& o) const { return time == o.time && inode == o.inode; }
};

Stamp StampOf(const std::string& path) {
  Stamp s{fs::last_write_time(path)};
#if !defined(_WIN32)
  struct stat st;
  if (stat(path.c_str(), &st) == 0) s.inode = st.st_ino;
#endif
  return s;
}

Stamp Age(const std::string& path) {
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 365 * 3));
  return StampOf(path);
}

void DigestOf(const Bytes& data, uint8_t digest[kSha256Size]) {
  Sha256 sha;
  Sha256Init(sha);
  Sha256Update(sha, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  Sha256Final(sha, digest);
}

ExtractResult Extract(const std::string& in, const std::string& out, ExtractOptions options,
                      ExtractReport& report) {
  const HostString input = Host(in), tag = Host("data"), output = Host(out);
  return ExtractStream(AsHost(input), AsHost(tag), AsHost(output), options, report);
}

// Every way an existing output can differ from the block, or match it, at
// chunk sizes that cut the comparison at odd places; with and without a
// digest.
TEST(IfDiffTest, LeavesOnlyAnIdenticalOutputAlone) {
  const Bytes payload = RandomBytes(11, 20011);
  auto flipped = [&](size_t at) {
    Bytes b = payload;
    b[at] = static_cast<char>(b[at] ^ 1);
    return b;
  };
  struct Case {
    const char* name;
    bool exists;
    Bytes before;
  };
  const std::vector<Case> cases = {
      {"same", true, payload},
      {"first byte", true, flipped(0)},
      {"middle byte", true, flipped(payload.size() / 2)},
      {"last byte", true, flipped(payload.size() - 1)},
      {"longer", true, payload + "x"},
      {"shorter", true, payload.substr(0, payload.size() - 1)},
      {"empty", true, ""},
      {"missing", false, ""},
  };
  for (bool digest : {false, true}) {
    for (size_t chunk : {size_t(7), size_t(4096), kChunkSize}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (digest ? " with digest" : "") + " chunk " +
                     std::to_string(chunk));
        ScratchDir dir;
        const std::string in = dir / "in.txt", out = dir / "app.bin";
        WriteFile(in, "head <data>\n" + EncodeBase64(payload, false, 76, "\n") + "</data> tail");
        Stamp before;
        if (c.exists) {
          WriteFile(out, c.before);
          before = Age(out);
        }
        ExtractOptions options;
        options.strict = true;
        options.ifDiff = true;
        options.chunkSize = chunk;
        options.checkDigest = digest;
        DigestOf(payload, options.digest);
        ExtractReport report;
        ASSERT_EQ(Extract(in, out, options, report), ExtractResult::kWritten);
        EXPECT_EQ(ReadFile(out), payload);
        const bool same = c.exists && c.before == payload;
        EXPECT_EQ(report.unchanged, same);
        if (c.exists) {
          EXPECT_EQ(StampOf(out) == before, same);
        }
        EXPECT_EQ(Listing(dir / "").size(), 2u);
      }
    }
  }
}

// An existing file that matches the digest given still needs a block that
// decodes to it, whole: otherwise the call fails and the file stays as is.
TEST(IfDiffTest, AMatchingFileStillNeedsAGoodBlock) {
  const Bytes payload = RandomBytes(12, 5000);
  struct Case {
    const char* name;
    Bytes block;
    ExtractResult result;
  };
  const Bytes encoded = EncodeBase64(payload, false, 76, "\n");
  const std::vector<Case> cases = {
      {"other bytes", EncodeBase64(payload + "!", false, 76, "\n"), ExtractResult::kDigestMismatch},
      {"damaged", encoded.substr(0, 100) + "*" + encoded.substr(100), ExtractResult::kNotWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string in = dir / "in.txt", out = dir / "app.bin";
    WriteFile(in, "<data>" + c.block + "</data>");
    WriteFile(out, payload);
    const Stamp before = Age(out);
    ExtractOptions options;
    options.strict = true;
    options.ifDiff = true;
    options.checkDigest = true;
    DigestOf(payload, options.digest);
    ExtractReport report;
    EXPECT_EQ(Extract(in, out, options, report), c.result);
    EXPECT_FALSE(report.unchanged);
    EXPECT_EQ(ReadFile(out), payload);
    EXPECT_TRUE(StampOf(out) == before);
    EXPECT_EQ(Listing(dir / "").size(), 2u);
  }
}

// Without ifDiff an identical output is replaced as ever.
TEST(IfDiffTest, WithoutItAnIdenticalOutputIsReplaced) {
  ScratchDir dir;
  const Bytes payload = RandomBytes(13, 3000);
  const std::string in = dir / "in.txt", out = dir / "app.bin";
  WriteFile(in, "<data>" + EncodeBase64(payload, false, 0, "") + "</data>");
  WriteFile(out, payload);
  const Stamp before = Age(out);
  ExtractReport report;
  ASSERT_EQ(Extract(in, out, ExtractOptions(), report), ExtractResult::kWritten);
  EXPECT_FALSE(report.unchanged);
  EXPECT_FALSE(StampOf(out).time == before.time);
}

// In one call, each pair on its own: the unchanged output is left alone,
// the changed one replaced, and the report counts one unchanged.
TEST(IfDiffTest, EachPairOnItsOwn) {
  for (bool digest : {false, true}) {
    SCOPED_TRACE(digest ? "with digests" : "without");
    ScratchDir dir;
    const Bytes a = RandomBytes(14, 70000), b = RandomBytes(15, 90000);
    const std::string in = dir / "in.xml", outA = dir / "a.bin", outB = dir / "b.bin";
    WriteFile(in, "<b>" + EncodeBase64(b, false, 76, "\r\n") + "</b>\n<a>" +
                      EncodeBase64(a, false, 76, "\r\n") + "</a>\n");
    WriteFile(outA, a);
    WriteFile(outB, b.substr(0, 50000) + "changed" + b.substr(50007));
    const Stamp beforeA = Age(outA), beforeB = Age(outB);
    const HostString tagA = Host("a"), tagB = Host("b"), nameA = Host(outA), nameB = Host(outB);
    EachPair pairs[2];
    pairs[0].tag = AsHost(tagA);
    pairs[0].output = AsHost(nameA);
    pairs[1].tag = AsHost(tagB);
    pairs[1].output = AsHost(nameB);
    if (digest) {
      pairs[0].checkDigest = pairs[1].checkDigest = true;
      DigestOf(a, pairs[0].digest);
      DigestOf(b, pairs[1].digest);
    }
    EachOptions options;
    options.common.strict = true;
    options.common.ifDiff = true;
    options.common.chunkSize = 4096;
    EachReport report;
    const HostString input = Host(in);
    ASSERT_EQ(ExtractEachStream(AsHost(input), pairs, 2, options, report), ExtractResult::kWritten);
    EXPECT_EQ(report.unchanged, 1u);
    EXPECT_EQ(ReadFile(outA), a);
    EXPECT_EQ(ReadFile(outB), b);
    EXPECT_TRUE(StampOf(outA) == beforeA);
    EXPECT_FALSE(StampOf(outB).time == beforeB.time);
    EXPECT_EQ(Listing(dir / "").size(), 3u);
  }
}

}  // namespace
}  // namespace oxtarn::test
