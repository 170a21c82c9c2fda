// An output appears whole or not at all, with the input fed through named
// pipes the test controls: a call killed at any point of its input leaves
// the old output (or none) and no temporary file; two calls on one output
// each end with a whole file, the last to finish winning, and a failing one
// never takes away what a succeeding one wrote.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "plugin/export.h"
#include "support.h"
#include "text/sha256.h"

namespace oxtarn::test {
namespace {

// Seconds any wait here may last: far beyond what a run takes.
constexpr unsigned kDeadline = 20;
constexpr const char* kOld = "the old output";

enum class Exit { kOk = 0, kError = 1, kOther = 2 };

// Extract in a process of its own; its exit code says what it pushed.
pid_t StartExtract(const std::string& input, const std::string& output, const std::string& digest) {
  const pid_t child = fork();
  if (child != 0) return child;
  alarm(kDeadline);
  HostStack stack;
  stack.Push(Host(output));
  stack.Push(Host("data"));
  stack.Push(Host(input));
  if (!digest.empty()) stack.Push(Host("/SHA256=" + digest));
  Extract(nullptr, stack.stringSize(), nullptr, stack.cell(), nullptr);
  const std::string top = stack.depth() == 1 ? std::string((*stack.cell())->text) : "";
  _exit(static_cast<int>(top == "ok"                    ? Exit::kOk
                         : top.rfind("error: ", 0) == 0 ? Exit::kError
                                                        : Exit::kOther));
}

// Opens the pipe's writing end once the call has opened its reading end.
int OpenPipeForWriting(const std::string& fifo) {
  for (unsigned waited = 0; waited < kDeadline * 1000; ++waited) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO) return -1;
    usleep(1000);
  }
  return -1;
}

// True once the process holds its temporary file open: a descriptor on a
// file without a name (O_TMPFILE) or under a ".ox" name.
bool HoldsTemporary(pid_t pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.find(" (deleted)") != std::string::npos || target.find("/.ox") != std::string::npos)
      return true;
  }
  return false;
}

bool WaitForTemporary(pid_t pid) {
  for (unsigned waited = 0; waited < kDeadline * 1000; ++waited) {
    if (HoldsTemporary(pid)) return true;
    usleep(1000);
  }
  return false;
}

bool WriteAll(int fd, const Bytes& bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

Exit WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? static_cast<Exit>(WEXITSTATUS(status)) : Exit::kOther;
}

// The input a call reads: a lead-in, the block in lines, and a tail.
struct Input {
  Bytes payload, lead, block, tail;
  explicit Input(uint32_t seed) : payload(RandomBytes(seed, 6000)) {
    lead = "lead-in text\r\n";
    block = "<data>\r\n" + EncodeBase64(payload, false, 76, "\r\n") + "</data>";
    tail = "\r\nmore text after the block\r\n";
  }
  Bytes Whole() const { return lead + block + tail; }
};

class WholeOutput : public ::testing::Test {
 protected:
  void SetUp() override { oldPipe_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, oldPipe_); }
  void (*oldPipe_)(int) = nullptr;
};

TEST_F(WholeOutput, AKillAtAnyPointLeavesTheOldOutputAndNoTemporaryFile) {
  ScratchDir dir;
  const Input in(41);
  const Bytes whole = in.Whole();
  const size_t blockEnd = in.lead.size() + in.block.size();
  struct Point {
    const char* name;
    size_t fed;
  } points[] = {
      {"nothing fed", 0},
      {"before the block", in.lead.size()},
      {"inside the start marker", in.lead.size() + 3},
      {"inside the block", in.lead.size() + in.block.size() / 2},
      {"inside the end marker", blockEnd - 2},
      {"after the block's end", blockEnd + 5},
  };
  const std::string fifo = dir / "in.fifo", output = dir / "out.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  size_t rows = 0;
  for (const Point& p : points) {
    for (int sig : {SIGKILL, SIGTERM}) {
      for (bool old : {true, false}) {
        SCOPED_TRACE(std::string(p.name) + (sig == SIGKILL ? ", SIGKILL" : ", SIGTERM") +
                     (old ? ", old output" : ", no output"));
        ++rows;
        std::filesystem::remove(output);
        if (old) WriteFile(output, kOld);
        const pid_t call = StartExtract(fifo, output, "");
        const int pipe = OpenPipeForWriting(fifo);
        ASSERT_GE(pipe, 0);
        EXPECT_TRUE(WriteAll(pipe, whole.substr(0, p.fed)));
        const bool pastEnd = p.fed > blockEnd;
        // Past the block's end the call finishes by itself; inside the
        // block it is killed only once its temporary file is open.
        if (pastEnd) {
          EXPECT_EQ(WaitExit(call), Exit::kOk);
        } else {
          if (p.fed > in.lead.size() + 6) {
            EXPECT_TRUE(WaitForTemporary(call));
          }
          kill(call, sig);
          EXPECT_EQ(WaitExit(call), Exit::kOther) << "killed";
        }
        close(pipe);
        const std::set<std::string> expected =
            old || pastEnd ? std::set<std::string>{"in.fifo", "out.bin"} : std::set<std::string>{"in.fifo"};
        EXPECT_EQ(Listing(dir / ""), expected) << "a temporary file left, or the output removed";
        if (pastEnd) {
          EXPECT_EQ(ReadFile(output), in.payload);
        } else if (old) {
          EXPECT_EQ(ReadFile(output), kOld);
        }
      }
    }
  }
  std::printf("kill table: %zu rows\n", rows);
}

// Two calls write one output: one fails (its digest is another), one
// succeeds; each reads a pipe of its own, and both hold their temporary file
// before either finishes. Whatever the order, the output is the succeeding
// call's, whole; of two succeeding calls the last to finish wins.
TEST_F(WholeOutput, ConcurrentCallsEachEndWhole) {
  ScratchDir dir;
  const Input a(51), b(52);
  const std::string output = dir / "out.bin";
  struct Order {
    const char* name;
    bool aSucceeds;  // b always succeeds
    bool aFirst;     // a finishes first
  } orders[] = {
      {"failing first", false, true},
      {"failing last", false, false},
      {"both succeed, a last", true, false},
      {"both succeed, b last", true, true},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    const std::string fifoA = dir / "a.fifo", fifoB = dir / "b.fifo";
    std::filesystem::remove(fifoA);
    std::filesystem::remove(fifoB);
    ASSERT_EQ(mkfifo(fifoA.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifoB.c_str(), 0600), 0);
    WriteFile(output, kOld);
    const pid_t callA = StartExtract(fifoA, output, Sha256Hex(o.aSucceeds ? a.payload : b.payload));
    const pid_t callB = StartExtract(fifoB, output, Sha256Hex(b.payload));
    const int pipeA = OpenPipeForWriting(fifoA), pipeB = OpenPipeForWriting(fifoB);
    ASSERT_GE(pipeA, 0);
    ASSERT_GE(pipeB, 0);
    const Bytes wholeA = a.Whole(), wholeB = b.Whole();
    const size_t half = a.lead.size() + a.block.size() / 2;
    EXPECT_TRUE(WriteAll(pipeA, wholeA.substr(0, half)));
    EXPECT_TRUE(WriteAll(pipeB, wholeB.substr(0, half)));
    EXPECT_TRUE(WaitForTemporary(callA));
    EXPECT_TRUE(WaitForTemporary(callB));
    const Exit expectA = o.aSucceeds ? Exit::kOk : Exit::kError;
    auto finish = [&](int pipe, const Bytes& whole, pid_t call, Exit expected) {
      EXPECT_TRUE(WriteAll(pipe, whole.substr(half)));
      close(pipe);
      EXPECT_EQ(WaitExit(call), expected);
      const Bytes now = ReadFile(output);
      EXPECT_TRUE(now == kOld || now == a.payload || now == b.payload) << "a mixed output";
    };
    if (o.aFirst) {
      finish(pipeA, wholeA, callA, expectA);
      finish(pipeB, wholeB, callB, Exit::kOk);
    } else {
      finish(pipeB, wholeB, callB, Exit::kOk);
      finish(pipeA, wholeA, callA, expectA);
    }
    const bool aWins = o.aSucceeds && !o.aFirst;
    EXPECT_EQ(ReadFile(output), aWins ? a.payload : b.payload);
    EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"a.fifo", "b.fifo", "out.bin"}));
  }
}

}  // namespace
}  // namespace oxtarn::test
