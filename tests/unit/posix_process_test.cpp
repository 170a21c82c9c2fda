// What needs a process of its own: standard input as a redirected file and as
// a pipe, through `oxtarn call` as an installer would call it, and a write cut
// short by the file size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "engine/engine.h"
#include "fileio/backend.h"
#include "plugin/export.h"
#include "support.h"

namespace oxtarn::test {
namespace {

// Runs `oxtarn call REQUEST` with `stdinFd` as its standard input (-1: closed)
// and returns its exit status.
int RunCall(const std::string& request, int stdinFd) {
  const pid_t child = fork();
  if (child == 0) {
    if (stdinFd >= 0) {
      dup2(stdinFd, STDIN_FILENO);
    } else {
      close(STDIN_FILENO);
    }
    execl(OXTARN_TOOL, OXTARN_TOOL, "call", request.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

std::string ConRequest(const ScratchDir& dir, const char* con = "CON") {
  return std::string("|") + con + "|data|" + (dir / "out.bin") + "|";
}

TEST(StandardInput, EveryLetterCaseOfConReadsRedirectedFile) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "<data>QUJD</data>");
  for (const char* con : {"CON", "con", "Con", "cON", "CoN", "coN", "COn", "cOn"}) {
    const int fd = open((dir / "in.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RunCall(ConRequest(dir, con), fd), 0);
    close(fd);
    EXPECT_EQ(ReadFile(dir / "out.bin"), "ABC") << con;
    std::filesystem::remove(dir / "out.bin");
  }
}

TEST(StandardInput, RedirectedFileIsReadFromItsPosition) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "<data>QUJD</data><data>YWJj</data>");
  const int fd = open((dir / "in.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  lseek(fd, 17, SEEK_SET);
  RunCall(ConRequest(dir), fd);
  EXPECT_EQ(ReadFile(dir / "out.bin"), "abc");
  lseek(fd, 0, SEEK_END);
  std::filesystem::remove(dir / "out.bin");
  RunCall(ConRequest(dir), fd);
  EXPECT_FALSE(Exists(dir / "out.bin")) << "a file at its end reads as empty";
  close(fd);
}

// Runs `oxtarn call REQUEST` reading `text` from a pipe that a child process
// writes, and returns its exit status.
int RunCallOnPipe(const std::string& request, const Bytes& text) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t writer = fork();
  if (writer == 0) {
    close(fds[0]);
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t put = write(fds[1], text.data() + done, text.size() - done);
      if (put <= 0) _exit(1);
      done += static_cast<size_t>(put);
    }
    _exit(0);
  }
  close(fds[1]);
  const int status = RunCall(request, fds[0]);
  close(fds[0]);
  waitpid(writer, nullptr, 0);
  return status;
}

TEST(StandardInput, PipeIsReadToItsEnd) {
  ScratchDir dir;
  // Larger than a pipe's buffer, so the reader must loop while the writer waits.
  const Bytes payload = RandomBytes(3, 700 * 1024);
  const Bytes text = "<data>" + EncodeBase64(payload, true, 64, "\n") + "</data>";
  EXPECT_EQ(RunCallOnPipe(ConRequest(dir), text), 0);
  EXPECT_TRUE(ReadFile(dir / "out.bin") == payload);
}

// A pipe cannot be read twice: for a "*" tag the block is cut and decoded as
// it passes, held until "<a*>" itself shows up more than a chunk later, then
// written.
TEST(StandardInput, StarTagOnAPipeWritesTheBlockHeldUntilTheMarker) {
  ScratchDir dir;
  const Bytes payload = RandomBytes(4, 1536 * 1024);
  const Bytes text = "<a x=1>" + EncodeBase64(payload, false, 76, "\r\n") + "</a*> <a*>";
  EXPECT_EQ(RunCallOnPipe("|CON|a*|" + (dir / "out.bin") + "|", text), 0);
  const Bytes out = ReadFile(dir / "out.bin");
  EXPECT_EQ(out.size(), payload.size());
  EXPECT_TRUE(out == payload);
}

// Writes `text` into the named pipe `fifo` from a child process; returns it.
pid_t FeedNamedPipe(const std::string& fifo, const Bytes& text) {
  const pid_t writer = fork();
  if (writer == 0) {
    alarm(120);
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (size_t done = 0; done < text.size();) {
      const ssize_t put = write(fd, text.data() + done, text.size() - done);
      if (put <= 0) _exit(1);
      done += static_cast<size_t>(put);
    }
    _exit(0);
  }
  return writer;
}

// A stream holds at most kHoldLimit decoded bytes while a "*" tag waits for
// its marker: exactly that many are written, one more is refused. The marker
// comes more than a chunk after the block, so that every decoded byte waits.
TEST(StandardInput, StarTagOnAPipeHoldsUpToTheLimit) {
  ScratchDir dir;
  const std::string fifo = dir / "in.fifo", out = dir / "out.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes payload = RandomBytes(8, kHoldLimit + 1);
  for (size_t size : {kHoldLimit, kHoldLimit + 1}) {
    SCOPED_TRACE(std::to_string(size) + " bytes held");
    const Bytes text = "<a x=1>" + EncodeBase64(payload.substr(0, size), false, 76, "\n") + "</a*>" +
                       Bytes(kChunkSize + 1, ' ') + "<a*>";
    const pid_t writer = FeedNamedPipe(fifo, text);
    ExtractReport report;
    ExtractStream(AsHost(Host(fifo)), AsHost(Host("a*")), AsHost(Host(out)), ExtractOptions(), report);
    int status = 0;
    waitpid(writer, &status, 0);
    if (size == kHoldLimit) {
      EXPECT_EQ(report.result, ExtractResult::kWritten);
      EXPECT_TRUE(ReadFile(out) == payload.substr(0, size));
    } else {
      EXPECT_EQ(report.result, ExtractResult::kNeedsSeekable);
      EXPECT_FALSE(Exists(out));
    }
    std::filesystem::remove(out);
  }
}

TEST(StandardInput, ClosedStandardInputWritesNothing) {
  ScratchDir dir;
  EXPECT_EQ(RunCall(ConRequest(dir), -1), 0);
  EXPECT_FALSE(Exists(dir / "out.bin"));
}

TEST(StandardInput, ConWithSpaceOrInAPathIsAnOrdinaryName) {
  ScratchDir dir;
  WriteFile(dir / "CON", "<data>YWJj</data>");
  const int fd = open("/dev/null", O_RDONLY);
  RunCall("|" + (dir / "CON") + "|data|" + (dir / "out.bin") + "|", fd);
  EXPECT_EQ(ReadFile(dir / "out.bin"), "abc");
  std::filesystem::remove(dir / "out.bin");
  RunCall("|CON |data|" + (dir / "out.bin") + "|", fd);
  EXPECT_FALSE(Exists(dir / "out.bin")) << "no file named \"CON \" exists";
  close(fd);
}

TEST(ShortWrite, FileSizeLimitLeavesTheOldOutput) {
  ScratchDir dir;
  const Bytes payload = RandomBytes(5, 64 * 1024);
  WriteFile(dir / "in.txt", "<data>" + EncodeBase64(payload, false, 76, "\r\n") + "</data>");
  WriteFile(dir / "out.bin", "old");
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    HostStack stack;
    stack.Push(Host("|" + (dir / "in.txt") + "|data|" + (dir / "out.bin") + "|"));
    Oxtarn(nullptr, stack.stringSize(), nullptr, stack.cell(), nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(dir / "out.bin"), "old") << "a truncated output would pass for a good one";
  EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"in.txt", "out.bin"})) << "no temporary file left";
}

TEST(ConstantMemory, InputLargerThanTheAddressSpaceStillExtracts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  ScratchDir dir;
  // 64 MiB of input in a process that may map 48 MiB: the input streams
  // through a fixed window, so its size does not matter.
  WriteFile(dir / "in.txt", "<data>QUJD</data>" + Bytes(64 << 20, 'A'));
  WriteFile(dir / "out.bin", "old");
  const pid_t child = fork();
  if (child == 0) {
    struct rlimit limit = {48 << 20, 48 << 20};
    setrlimit(RLIMIT_AS, &limit);
    const std::string request = "|" + (dir / "in.txt") + "|data|" + (dir / "out.bin") + "|";
    execl(OXTARN_TOOL, OXTARN_TOOL, "call", request.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadFile(dir / "out.bin"), "ABC");
#endif
}

// 5 GiB, past every 32-bit size: "<d>QUJD" at the start, "</d>" at the end,
// a hole between. The whole input is read (the hole is zeros, skipped), and
// the offsets the engine reports keep their high bits.
TEST(LargeInput, SparseFilePastFourGibibytesExtractsWhole) {
  ScratchDir dir;
  const std::string in = dir / "sparse.txt", out = dir / "out.bin";
  const uint64_t size = uint64_t(5) << 30;
  WriteFile(in, "<d>QUJD");
  const int fd = open(in.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "</d>", 4, static_cast<off_t>(size - 4)), 4);
  close(fd);
  ExtractOptions options;
  options.readToEnd = true;
  ExtractReport report;
  ExtractStream(AsHost(Host(in)), AsHost(Host("d")), AsHost(Host(out)), options, report);
  EXPECT_EQ(report.result, ExtractResult::kWritten);
  EXPECT_EQ(ReadFile(out), "ABC");
  EXPECT_EQ(report.inputSize, size);
  EXPECT_TRUE(report.endFound);
  EXPECT_EQ(report.blockAt + report.blockSize, size - 4) << "the end marker's offset";
}

// A named pipe has no size and no cap: 2 GiB of spaces (past 2^31 - 1) and
// then the block, written by a child process, extract like a file would.
TEST(LargeInput, NamedPipePastTwoGibibytesExtracts) {
  ScratchDir dir;
  const std::string fifo = dir / "in.fifo", out = dir / "out.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const uint64_t filler = (uint64_t(1) << 31) + 1000;
  const pid_t writer = fork();
  if (writer == 0) {
    alarm(120);
    signal(SIGPIPE, SIG_DFL);
    const int fd = open(fifo.c_str(), O_WRONLY);
    const std::vector<char> spaces(1 << 20, ' ');
    for (uint64_t left = filler; left > 0;) {
      const size_t n = left < spaces.size() ? size_t(left) : spaces.size();
      const ssize_t put = write(fd, spaces.data(), n);
      if (put <= 0) _exit(1);
      left -= uint64_t(put);
    }
    _exit(write(fd, "<d>QUJD</d>", 11) == 11 ? 0 : 1);
  }
  ExtractReport report;
  ExtractStream(AsHost(Host(fifo)), AsHost(Host("d")), AsHost(Host(out)), ExtractOptions(), report);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(report.result, ExtractResult::kWritten);
  EXPECT_EQ(ReadFile(out), "ABC");
  EXPECT_EQ(report.startAt, filler);
}

// Only a regular file is written beside its name and swapped in, or read
// twice for a "*" tag: a device or a pipe is not one.
TEST(IdentifyFile, OnlyRegularFilesCountAsRegular) {
  ScratchDir dir;
  WriteFile(dir / "f", "x");
  const FileHandle file = OpenFileWithMode(AsHost(Host(dir / "f")), ModeReadShared);
  const FileHandle device = OpenFileWithMode(AsHost(Host("/dev/null")), ModeReadShared);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FileIdentity identity;
  EXPECT_TRUE(IdentifyFile(file, identity) && identity.regular);
  EXPECT_TRUE(IdentifyFile(device, identity) && !identity.regular) << "a device";
  EXPECT_TRUE(IdentifyFile(fds[1], identity) && !identity.regular) << "a pipe";
  CloseFileHandle(file);
  CloseFileHandle(device);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace oxtarn::test
