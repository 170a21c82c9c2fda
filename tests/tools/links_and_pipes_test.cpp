// Names that are not plain files, as the command meets them: an output name
// that is a symbolic link when the disk fills part-way, and named pipes as
// input and output. Every run of the tool carries an alarm, so a run that
// blocks ends, killed, and fails the test instead of hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "run_tool.h"
#include "support.h"

namespace oxtarn::test {
namespace {

// The other end of a named pipe, in a process of its own that the alarm ends
// should the tool never open the pipe.
pid_t WriteIntoPipe(const std::string& fifo, const Bytes& bytes) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(kToolDeadline);
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    const bool all = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    _exit(all ? 0 : 1);
  }
  return child;
}

pid_t CopyPipeInto(const std::string& fifo, const std::string& file) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(kToolDeadline);
    const int from = open(fifo.c_str(), O_RDONLY);
    const int to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (from < 0 || to < 0) _exit(1);
    char buffer[4096];
    for (ssize_t got; (got = read(from, buffer, sizeof buffer)) > 0;) {
      if (write(to, buffer, static_cast<size_t>(got)) != got) _exit(1);
    }
    _exit(0);
  }
  return child;
}

// True when the helper process exited 0.
bool Succeeded(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// --- an output name that is a symbolic link, and a disk that fills ---

// The link is not the file the call opened: it stays, and the file it
// points to is emptied through the handle, not left with part of the bytes.
TEST(FullDisk, ThroughASymbolicLinkTheLinkStaysAndItsTargetIsEmptied) {
  ScratchDir dir;
  const Bytes payload = RandomBytes(21, 64 * 1024);
  WriteFile(dir / "in.txt", "<data>" + EncodeBase64(payload, false, 76, "\r\n") + "</data>");
  const std::string link = dir / "link.bin", target = dir / "target.bin";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"call", {"call", "|" + (dir / "in.txt") + "|data|" + link + "|"}, 0, ""},
      {"extract",
       {"extract", dir / "in.txt", "data", link},
       1,
       "oxtarn: output: the write stopped short (File too large): \"" + link + "\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(link);
    WriteFile(target, "the target's old content");
    std::filesystem::create_symlink("target.bin", link);
    const ToolRun run = RunTool(dir, c.args, WithFileSizeLimit(4096));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(target).size(), 0u) << "partial bytes left in the link's target";
    EXPECT_EQ(Listing(dir / ""), (std::set<std::string>{"in.txt", "link.bin", "target.bin"}));
    ASSERT_TRUE(std::filesystem::is_symlink(link)) << "the link was removed";
    EXPECT_EQ(std::filesystem::read_symlink(link), "target.bin");
  }
}

// --- named pipes ---

// A pipe is read once, as it streams: a pipe whose writer is gone reads as
// empty, and nothing opens it a second time to find out why (that open would
// wait for a writer that never comes).
TEST(NamedPipe, AsInputItIsReadOnceAndTheCommandEnds) {
  ScratchDir dir;
  const std::string fifo = dir / "in.fifo", out = dir / "out.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    Bytes text;
    std::vector<std::string> args;
    int status;
    std::string err;
    bool written;
  } cases[] = {
      {"extract, writer gone",
       "",
       {"extract", fifo, "data", out},
       1,
       "oxtarn: no-block: no \"<data>\" in \"" + fifo + "\", which is empty\n",
       false},
      {"extract, no block",
       "<Data>QUJD</Data>",
       {"extract", fifo, "data", out},
       1,
       "oxtarn: no-block: no \"<data>\" in \"" + fifo + "\"\n",
       false},
      {"extract, a block", "<data>QUJD</data>", {"extract", fifo, "data", out}, 0, "", true},
      {"check, writer gone", "", {"check", fifo, "data"}, 1, "", false},
      {"check, a block", "<data>QUJD</data>", {"check", fifo, "data"}, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out);
    const pid_t writer = WriteIntoPipe(fifo, c.text);
    const ToolRun run = RunTool(dir, c.args);
    EXPECT_TRUE(Succeeded(writer));
    ASSERT_TRUE(run.finished) << "the command blocked on the pipe";
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Exists(out), c.written);
    if (c.written) {
      EXPECT_EQ(ReadFile(out), "ABC");
    }
  }
}

TEST(NamedPipe, AsOutputItReceivesTheBytesAndStays) {
  ScratchDir dir;
  const Bytes payload = RandomBytes(22, 300 * 1024);  // more than a pipe holds
  WriteFile(dir / "block.txt", "<data>" + EncodeBase64(payload, true, 64, "\n") + "</data>");
  const std::string fifo = dir / "g";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t reader = CopyPipeInto(fifo, dir / "got.bin");
  const ToolRun run = RunTool(dir, {"extract", dir / "block.txt", "data", fifo});
  EXPECT_TRUE(Succeeded(reader));
  ASSERT_TRUE(run.finished) << "the command blocked on the pipe";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ReadFile(dir / "got.bin") == payload);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
}  // namespace oxtarn::test
