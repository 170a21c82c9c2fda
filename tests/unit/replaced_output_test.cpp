// An output whose name is taken over while the call writes it: another
// writer renames its finished file over the name, then this call fails. The
// call may empty and drop only the file it opened, never the new one. The
// input is a named pipe the test feeds, so the rename falls exactly between
// the output's opening and the failure.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
constexpr const char* kFinished = "another writer's finished file";

enum class Call { kOxtarn, kExtract };

struct Case {
  const char* name;
  Call call;
  std::vector<std::string> options;  // Extract's, top of the stack first
  rlim_t fileSizeLimit;              // 0: none
  Bytes rest;                        // what the pipe carries after the rename
};

// The call in a process of its own (so that a file size limit stays its
// own); exits 0 when the call ended as a failure should: Extract with an
// error, Oxtarn with an empty stack.
pid_t StartCall(const Case& c, const std::string& input, const std::string& output) {
  const pid_t child = fork();
  if (child != 0) return child;
  alarm(kDeadline);
  if (c.fileSizeLimit != 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG, as on a full disk
    const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  HostStack stack;
  if (c.call == Call::kOxtarn) {
    stack.Push(Host("|" + input + "|data|" + output + "|"));
    Oxtarn(nullptr, stack.stringSize(), nullptr, stack.cell(), nullptr);
    _exit(stack.depth() == 0 ? 0 : 1);
  }
  stack.Push(Host(output));
  stack.Push(Host("data"));
  stack.Push(Host(input));
  for (auto option = c.options.rbegin(); option != c.options.rend(); ++option) stack.Push(Host(*option));
  Extract(nullptr, stack.stringSize(), nullptr, stack.cell(), nullptr);
  const HostStackEntry* top = *stack.cell();
  const bool error = stack.depth() == 1 && std::string(top->text).rfind("error: ", 0) == 0;
  _exit(error ? 0 : 1);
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

// The output appears once the call has found the start marker.
bool WaitForFile(const std::string& path) {
  for (unsigned waited = 0; waited < kDeadline * 1000; ++waited) {
    if (Exists(path)) return true;
    usleep(1000);
  }
  return false;
}

bool WriteAll(int fd, const Bytes& bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

TEST(ReplacedOutput, AFailureAfterAnotherWriterTookTheNameLeavesItsFile) {
  ScratchDir dir;
  // Each write fits the pipe's buffer, so none waits for the reader, and the
  // first arrives whole (less than PIPE_BUF): the call reads it in one piece.
  const Bytes first = RandomBytes(31, 2400), second = RandomBytes(32, 6000);
  const Bytes head = "<data>\r\n" + EncodeBase64(first, false, 76, "\r\n");
  const Bytes body = EncodeBase64(second, false, 76, "\r\n");
  ASSERT_LT(head.size(), size_t(PIPE_BUF));
  const Case cases[] = {
      {"Oxtarn, the disk fills", Call::kOxtarn, {}, 4096, body + "</data>"},
      {"Extract, no end marker", Call::kExtract, {}, 0, body},
      {"Extract, another digest",
       Call::kExtract,
       {"/LENIENT", "/SHA256=" + Sha256Hex(first)},
       0,
       body + "</data>"},
  };
  const std::string fifo = dir / "in.fifo", output = dir / "out.bin", finished = dir / "finished.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader that is gone must fail a write, not end this process.
  const auto oldPipeHandler = signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(output);
    WriteFile(finished, kFinished);
    const pid_t call = StartCall(c, fifo, output);
    const int pipe = OpenPipeForWriting(fifo);
    ASSERT_GE(pipe, 0);
    EXPECT_TRUE(WriteAll(pipe, head));
    EXPECT_TRUE(WaitForFile(output)) << "the call never opened its output";
    ASSERT_EQ(rename(finished.c_str(), output.c_str()), 0);
    EXPECT_TRUE(WriteAll(pipe, c.rest));
    close(pipe);
    int status = 0;
    waitpid(call, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(ReadFile(output), kFinished) << "the other writer's file was removed or changed";
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "")) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"in.fifo", "out.bin"}));
  }
  signal(SIGPIPE, oldPipeHandler);
}

}  // namespace
}  // namespace oxtarn::test
