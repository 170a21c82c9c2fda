// What the installer's status line shows while an extraction runs: the
// figure for the bytes read so far (a percentage of a known size, or the KB
// read from a pipe), how often it may change, the line itself, and the
// engine's hook that feeds it.
#include "plugin/progress.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/extract_each.h"
#include "support.h"

namespace oxtarn::test {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;

struct FigureCase {
  uint64_t done, size;
  uint32_t figure;
};

TEST(ProgressFigure, PercentOfAKnownSizeOrTenthsOfAMiBRead) {
  const FigureCase cases[] = {
      // An empty input is done as soon as it is opened.
      {0, 0, 100},
      {0, 1, 0},
      {1, 1, 100},
      {1, 3, 33},
      {2, 3, 66},
      {99, 100, 99},
      {100, 100, 100},
      {150, 100, 100},  // the file grew while it was read
      // Around and past 4 GiB, where 32 bits no longer hold the sizes.
      {2 * kGiB, 4 * kGiB - 1, 50},
      {4 * kGiB - 1, 4 * kGiB, 99},
      {4 * kGiB, 4 * kGiB + 1, 99},
      {5 * kGiB / 2, 5 * kGiB, 50},
      {uint64_t(3) << 40, uint64_t(4) << 40, 75},
      // Where done * 100 would overflow 64 bits.
      {uint64_t(1) << 62, uint64_t(1) << 63, 50},
      {~uint64_t(0) - 1, ~uint64_t(0) - 1, 100},
      {uint64_t(1) << 63, ~uint64_t(0) - 1, 50},
      // Unknown sizes: KiB, rounded down.
      {0, kUnknownSize, 0},
      {1023, kUnknownSize, 0},
      {1024, kUnknownSize, 1},
      {kMiB - 1, kUnknownSize, 1023},
      {3 * kMiB / 2, kUnknownSize, 1536},
      {2 * kGiB - 1, kUnknownSize, 2 * 1024 * 1024 - 1},
      {5 * kGiB, kUnknownSize, 5 * 1024 * 1024},
      {uint64_t(4) << 40, kUnknownSize, 0xFFFFFFFFu},  // past what 32 bits count
  };
  for (const FigureCase& c : cases) {
    EXPECT_EQ(ProgressFigure(c.done, c.size), c.figure) << c.done << " of " << c.size;
  }
}

struct TurnCase {
  uint32_t figure, now;
  bool shown;
};

TEST(ProgressThrottle, NewFiguresOnlyAndAtMostTenTimesASecond) {
  const TurnCase steps[] = {
      {0, 5000, true},                          // the first figure is always shown
      {0, 9000, false},                         // the same figure, however late
      {1, 5050, false},                         // a new one, too soon after the last shown
      {1, 5099, false},       {1, 5100, true},  // 100 ms on
      {2, 5150, false},       {3, 5199, false},
      {4, 5200, true},                                  // what was skipped meanwhile is not owed
      {4, 5400, false},       {3, 5400, true},          // a figure may go back (a second pass)
      {5, 0xFFFFFFF0u, true}, {6, 0x00000010u, false},  // the tick count wrapped: 32 ms later
      {6, 0x00000054u, true},                           // 100 ms later
  };
  ProgressThrottle throttle;
  for (const TurnCase& s : steps) {
    EXPECT_EQ(TakeProgressTurn(throttle, s.figure, s.now), s.shown) << s.figure << " at " << s.now;
  }
}

TEST(ProgressLine, LeadNameAndFigure) {
  const HostString lead = Host("Extract: ");
  constexpr uint64_t kPlain = kNotInflating;
  struct {
    const char* path;
    uint32_t figure;
    bool percent;
    uint64_t inflated;
    size_t capacity;
    const char* line;
  } cases[] = {
      {"C:\\Program Files\\App\\app.bin", 42, true, kPlain, 100, "Extract: app.bin... 42%"},
      {"out/data.xml", 100, true, kPlain, 100, "Extract: data.xml... 100%"},
      {"app.bin", 0, false, kPlain, 100, "Extract: app.bin... 0 KB"},
      {"app.bin", 10 * 1024 - 1, false, kPlain, 100, "Extract: app.bin... 10239 KB"},
      {"D:\\app.bin", 10 * 1024, false, kPlain, 100, "Extract: app.bin... 10.0 MB"},
      {"D:\\app.bin", 12 * 1024 + 307, false, kPlain, 100, "Extract: app.bin... 12.2 MB"},
      {"D:\\app.bin", 12 * 1024 + 308, false, kPlain, 100, "Extract: app.bin... 12.3 MB"},
      {"a/b\\c", 0xFFFFFFFFu, false, kPlain, 100, "Extract: c... 4194303.9 MB"},
      {"folder\\", 7, true, kPlain, 100, "Extract: ... 7%"},
      {"app.bin", 42, true, kPlain, 12, "Extract: app"},  // cut to the room there is
      // Inflating: the bytes made so far follow, in the same units.
      {"app.bin", 0, true, 0, 100, "Extract: app.bin... 0% (0 KB)"},
      {"app.bin", 42, true, (12 * 1024 + 308) * uint64_t(1024), 100, "Extract: app.bin... 42% (12.3 MB)"},
      {"app.bin", 42, true, 10 * kMiB - 1, 100, "Extract: app.bin... 42% (10239 KB)"},
      {"app.bin", 512, false, 3 * kGiB, 100, "Extract: app.bin... 512 KB (3072.0 MB)"},
      {"app.bin", 100, true, uint64_t(1) << 60, 100, "Extract: app.bin... 100% (4194303.9 MB)"},
      {"app.bin", 42, true, 12 * kMiB, 27, "Extract: app.bin... 42% (12"},
  };
  for (const auto& c : cases) {
    HostChar out[100];
    const HostString path = Host(c.path);
    const size_t length = FormatProgress(AsHost(lead), LeafName(AsHost(path)), c.figure, c.percent,
                                         c.inflated, out, c.capacity);
    EXPECT_EQ(HostString(out, length), Host(c.line)) << c.path << " " << c.inflated;
  }
}

// What the engine reported through its hook.
struct Seen {
  std::vector<uint64_t> done;
  std::vector<uint64_t> sizes;
};

void Record(void* context, uint64_t done, uint64_t size, uint64_t /*inflated*/) {
  auto* seen = static_cast<Seen*>(context);
  seen->done.push_back(done);
  seen->sizes.push_back(size);
}

TEST(ProgressHook, EveryChunkWithBytesSoFarAndTheFileSize) {
  ScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  const Bytes text = "xx<d>QUJD QUJD QUJD</d>and some text after the block";
  WriteFile(in, text);
  for (bool readToEnd : {false, true}) {
    ExtractOptions options;
    options.chunkSize = 4;
    options.readToEnd = readToEnd;
    Seen seen;
    options.progress = Record;
    options.progressContext = &seen;
    ExtractReport report;
    ASSERT_EQ(ExtractStream(AsHost(Host(in)), AsHost(Host("d")), AsHost(Host(out)), options, report),
              ExtractResult::kWritten);
    ASSERT_FALSE(seen.done.empty());
    for (size_t i = 0; i < seen.done.size(); ++i) {
      EXPECT_EQ(seen.sizes[i], text.size());
      EXPECT_EQ(seen.done[i], std::min<uint64_t>(4 * (i + 1), text.size())) << "call " << i;
    }
    // Without readToEnd the engine stops once the end marker has passed.
    EXPECT_EQ(seen.done.back() == text.size(), readToEnd);
    EXPECT_EQ(seen.done.back(), report.inputSize);
  }
}

// A call that reads a disk file twice, a "*" tag's (the marker as written,
// then the cut) or a strip's (the cut, then the stripped copy), shows the
// bytes read so far growing to the end: the figure never goes back.
TEST(ProgressHook, NeverGoesBackWhenTheInputIsReadTwice) {
  ScratchDir dir;
  const std::string in = dir / "in.txt";
  for (const bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "strip" : "a \"*\" tag");
    WriteFile(in, strip ? "xx<d>QUJD QUJD QUJD</d> and some text after the block"
                        : "xx<d>QUJD QUJD QUJD</d*> some text, the marker as written: <d*>, more text");
    Seen seen;
    ExtractOptions options;
    options.chunkSize = 4;
    options.progress = Record;
    options.progressContext = &seen;
    ExtractResult result;
    if (strip) {
      const HostString tag = Host("d"), out = Host(dir / "out.bin");
      const EachPair pair{AsHost(tag), AsHost(out)};
      EachOptions each;
      each.common = options;
      each.strip = true;
      EachReport report;
      result = ExtractEachStream(AsHost(Host(in)), &pair, 1, each, report);
    } else {
      ExtractReport report;
      result =
          ExtractStream(AsHost(Host(in)), AsHost(Host("d*")), AsHost(Host(dir / "out.bin")), options, report);
    }
    ASSERT_EQ(result, ExtractResult::kWritten);
    EXPECT_EQ(ReadFile(dir / "out.bin"), "ABCABCABC");
    ASSERT_FALSE(seen.done.empty());
    for (size_t i = 1; i < seen.done.size(); ++i) EXPECT_GE(seen.done[i], seen.done[i - 1]) << "call " << i;
  }
}

// Standard input, while it lives, a file opened and moved to `offset`.
class StandardInputFromFile {
 public:
  StandardInputFromFile(const std::string& path, uint32_t offset) {
#if defined(_WIN32)
    file_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    SetFilePointer(file_, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    saved_ = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, file_);
#else
    const int fd = open(path.c_str(), O_RDONLY);
    lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    saved_ = dup(STDIN_FILENO);
    dup2(fd, STDIN_FILENO);
    close(fd);
#endif
  }
  ~StandardInputFromFile() {
#if defined(_WIN32)
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    CloseHandle(file_);
#else
    dup2(saved_, STDIN_FILENO);
    close(saved_);
#endif
  }
  StandardInputFromFile(const StandardInputFromFile&) = delete;
  StandardInputFromFile& operator=(const StandardInputFromFile&) = delete;

 private:
#if defined(_WIN32)
  HANDLE file_, saved_;
#else
  int saved_;
#endif
};

// Standard input opened part-way into a file is read from there: the size
// the hook gets is what is left, the figure a percentage reaches 100 with.
TEST(ProgressHook, StandardInputMidFileCountsFromWhereReadingBegan) {
  ScratchDir dir;
  const Bytes skipped = "<d>QUFB</d> before the position ", rest = "xx<d>QUJD</d>yy";
  WriteFile(dir / "in.txt", skipped + rest);
  ExtractOptions options;
  options.chunkSize = 4;
  options.readToEnd = true;
  Seen seen;
  options.progress = Record;
  options.progressContext = &seen;
  ExtractReport report;
  {
    StandardInputFromFile redirected(dir / "in.txt", static_cast<uint32_t>(skipped.size()));
    ExtractStream(AsHost(Host("CON")), AsHost(Host("d")), AsHost(Host(dir / "out.bin")), options, report);
  }
  ASSERT_EQ(report.result, ExtractResult::kWritten);
  EXPECT_EQ(ReadFile(dir / "out.bin"), "ABC");
  ASSERT_FALSE(seen.sizes.empty());
  for (uint64_t size : seen.sizes) EXPECT_EQ(size, rest.size());
  EXPECT_EQ(seen.done.back(), rest.size());
}

}  // namespace
}  // namespace oxtarn::test
