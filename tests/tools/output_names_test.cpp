// What an output name leads to, decided by what it opens to: a symbolic link
// planted in a shared sticky folder by another user is not followed, and the
// process's own descriptors (/dev/stdout, /dev/fd/N) are written through, so
// that a shell's ">>" appends, a pipe receives the bytes and a deleted file
// stays deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_tool.h"
#include "support.h"

namespace oxtarn::test {
namespace {

constexpr uid_t kNobody = 65534;

// Makes `link` lead to `target` as the user `uid` (itself when not root), in
// a child process, so that the link is that user's.
bool LinkAs(uid_t uid, const std::string& target, const std::string& link) {
  const pid_t child = fork();
  if (child == 0) {
    if (getuid() == 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(1);
    _exit(symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Payload {
  Bytes bytes = "the new bytes";
  std::string input;
  explicit Payload(const ScratchDir& dir) : input(dir / "in.txt") {
    WriteFile(input, "<data>" + EncodeBase64(bytes, false, 76, "\n") + "</data>\n");
  }
};

// In a sticky folder open to all, a link of another user may lead anywhere:
// as the kernel does for its own opens, root follows only its own links and
// the folder owner's. A refused link creates nothing and replaces nothing,
// whether it leads to a file or to a name not yet taken.
TEST(SharedFolderLink, AnotherUsersLinkIsNotFollowedAndTheCallersIs) {
  ScratchDir dir;
  const Payload payload(dir);
  const std::string shared = dir / "shared", secret = dir / "secret";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  WriteFile(secret + "/kept", "root's own");
  ASSERT_EQ(chmod((secret + "/kept").c_str(), 0600), 0);
  // Not root: only the caller's own link can be made, and it is followed.
  const bool root = getuid() == 0;
  const uid_t planter = root ? kNobody : getuid();
  ASSERT_TRUE(LinkAs(planter, "../secret/kept", shared + "/to-file"));
  ASSERT_TRUE(LinkAs(planter, "../secret/made", shared + "/dangling"));
  for (const char* link : {"/to-file", "/dangling"}) {
    SCOPED_TRACE(link);
    const ToolRun run = RunTool(dir, {"extract", payload.input, "data", shared + link});
    if (root) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "oxtarn: output: Permission denied: cannot write \"" + shared + link + "\"\n");
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
    }
  }
  const Bytes kept = ReadFile(secret + "/kept");
  EXPECT_EQ(kept, root ? Bytes("root's own") : payload.bytes);
  EXPECT_EQ(Exists(secret + "/made"), !root);
  EXPECT_EQ(Listing(shared).size(), 2u) << "the links stay, and nothing joins them";

  // The caller's own link in the same folder is followed, the link kept.
  ASSERT_TRUE(LinkAs(getuid(), "../secret/own", shared + "/own"));
  const ToolRun own = RunTool(dir, {"extract", payload.input, "data", shared + "/own"});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(OutputOf(secret + "/own"), payload.bytes);
  struct stat st;
  EXPECT_TRUE(lstat((shared + "/own").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

// The process's own descriptors, as a shell hands them over: the bytes go
// through the descriptor itself, whatever file or pipe it holds.
TEST(OwnDescriptor, AppendsUnderDoubleRedirectionFeedsAPipeAndKeepsADeletedFileDeleted) {
  ScratchDir dir;
  const Payload payload(dir);
  const std::string log = dir / "app.txt";
  const struct {
    const char* name;
    std::vector<std::string> args;
    Bytes written;
  } commands[] = {
      {"extract", {"extract", payload.input, "data", "/dev/stdout"}, payload.bytes},
      {"call", {"call", "|" + payload.input + "|data|/dev/stdout|"}, payload.bytes},
      {"pack", {"pack", "-q", "--lf", "-o", "/dev/stdout", payload.input}, ""},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.name);
    // ">> app.txt": the old lines stay, the new bytes follow them.
    WriteFile(log, "old line\n");
    const int append = open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(append, 0);
    EXPECT_EQ(RunTool(dir, c.args, OnDescriptors(append)).status, 0);
    close(append);
    const Bytes appended = ReadFile(log), old = appended.substr(0, 9), added = appended.substr(old.size());
    EXPECT_EQ(old, "old line\n");
    if (!c.written.empty()) {
      EXPECT_EQ(added, c.written);
    } else {
      EXPECT_EQ(added.substr(0, 7), "<data>\n");
    }

    // "| cat": the pipe receives what a file would.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int status = RunTool(dir, c.args, OnDescriptors(pipeEnds[1])).status;
    close(pipeEnds[1]);
    Bytes piped;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
      piped.append(buffer, size_t(got));
    close(pipeEnds[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(piped, added);
  }

  // "3>> app.txt" named as /dev/fd/3.
  WriteFile(log, "old line\n");
  const int three = open(log.c_str(), O_WRONLY | O_APPEND);
  const int null = open("/dev/null", O_WRONLY);
  EXPECT_EQ(RunTool(dir, {"extract", payload.input, "data", "/dev/fd/3"}, OnDescriptors(null, three)).status,
            0);
  close(three);
  EXPECT_EQ(ReadFile(log), "old line\n" + payload.bytes);

  // Standard output on a file deleted since: it is written, and no file
  // named after the deleted one appears.
  const std::string gone = dir / "gone.log";
  const int deleted = open(gone.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(deleted, 0);
  ASSERT_EQ(unlink(gone.c_str()), 0);
  EXPECT_EQ(RunTool(dir, {"extract", payload.input, "data", "/dev/stdout"}, OnDescriptors(deleted)).status,
            0);
  EXPECT_EQ(lseek(deleted, 0, SEEK_CUR), off_t(payload.bytes.size()));
  close(deleted);
  close(null);
  EXPECT_FALSE(Exists(gone));
  EXPECT_FALSE(Exists(gone + " (deleted)"));
}

}  // namespace
}  // namespace oxtarn::test
