// The POSIX output's last steps, failing through the real calls: a rename
// the system refuses, a flush, link or close whose result the fault seam
// turns into a failure once it ran, the named temporary file a file system
// without O_TMPFILE gets, and a read-only output met by a user who is not
// root. Each leaves the old output as it was and no temporary file.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/fault.h"
#include "fileio/backend.h"
#include "support.h"

namespace oxtarn::test {
namespace {

// Both ways to a temporary file: unnamed (O_TMPFILE), and named, as where
// the file system has no unnamed files.
struct Way {
  const char* name;
  bool named;
};
const Way kWays[] = {{"Unnamed", false}, {"Named", true}};

class CommitFailure : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override { g_platformFaults.noUnnamedFiles = GetParam().named; }
  void TearDown() override {
    g_platformFaults.noUnnamedFiles = false;
    FailPlatformCall(0);
  }
};

bool Begin(const std::string& name, PendingOutput& out) { return BeginOutputFile(AsHost(Host(name)), out); }

bool Write(PendingOutput& out, const Bytes& bytes) {
  return WriteBuffer(out.handle, bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
}

// The output's name taken by a folder with a file in it before the swap:
// the rename fails, and its failure is the call's.
TEST_P(CommitFailure, ARenameTheSystemRefusesFailsTheCommit) {
  ScratchDir dir;
  const std::string out = dir / "out";
  PendingOutput pending;
  ASSERT_TRUE(Begin(out, pending));
  EXPECT_EQ(pending.unnamed, !GetParam().named);
  ASSERT_TRUE(Write(pending, "new bytes"));
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  WriteFile(out + "/inside", "kept");
  EXPECT_FALSE(CommitOutputFile(pending));
  EXPECT_TRUE(LastSystemError() == EISDIR || LastSystemError() == ENOTEMPTY) << LastSystemError();
  EXPECT_EQ(ReadFile(out + "/inside"), "kept");
  EXPECT_EQ(Listing(dir / ""), std::set<std::string>{"out"}) << "no temporary file left";
}

// Every platform call of the commit (the flush, the link of an unnamed file
// and its name's memory, the close) made to fail in turn after it ran: the commit fails with that
// call's error, and the old output stays.
TEST_P(CommitFailure, AFailedFlushLinkOrCloseKeepsTheOldOutput) {
  ScratchDir dir;
  const std::string out = dir / "out";
  WriteFile(out, "old bytes");
  PendingOutput clean;
  ASSERT_TRUE(Begin(out, clean));
  ASSERT_TRUE(Write(clean, "new bytes"));
  FailPlatformCall(0);
  ASSERT_TRUE(CommitOutputFile(clean));
  const uint64_t calls = g_platformFaults.calls;
  ASSERT_GE(calls, GetParam().named ? 2u : 3u) << "flush, (the link's name and link,) close";
  EXPECT_EQ(ReadFile(out), "new bytes");

  for (uint64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("commit call " + std::to_string(n));
    WriteFile(out, "old bytes");
    PendingOutput pending;
    ASSERT_TRUE(Begin(out, pending));
    ASSERT_TRUE(Write(pending, "new bytes"));
    FailPlatformCall(n);
    EXPECT_FALSE(CommitOutputFile(pending));
    EXPECT_TRUE(LastSystemError() == EIO || LastSystemError() == ENOMEM) << LastSystemError();
    FailPlatformCall(0);
    EXPECT_EQ(ReadFile(out), "old bytes");
    EXPECT_EQ(Listing(dir / ""), std::set<std::string>{"out"}) << "no temporary file left";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, CommitFailure, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& p) { return p.param.name; });

// Without O_TMPFILE the temporary file has a name from the start: it is
// there while the output is written, gone once it is swapped in, and a new
// output gets the permission bits any new file would.
TEST(NamedTemporary, IsSeenWhileWrittenAndSwappedInWithANewFilesMode) {
  ScratchDir dir;
  const std::string out = dir / "out";
  g_platformFaults.noUnnamedFiles = true;
  const mode_t mask = umask(027);
  PendingOutput pending;
  const bool begun = Begin(out, pending);
  const std::set<std::string> during = Listing(dir / "");
  const bool written = begun && Write(pending, "new bytes") && CommitOutputFile(pending);
  umask(mask);
  g_platformFaults.noUnnamedFiles = false;
  ASSERT_TRUE(written);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during.begin()->substr(0, 3), ".ox");
  EXPECT_EQ(ReadFile(out), "new bytes");
  EXPECT_EQ(Listing(dir / ""), std::set<std::string>{"out"});
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A read-only output is refused to a user who may write in its folder and
// could otherwise replace it: as root the test runs this as nobody.
TEST(ReadOnlyOutput, IsRefusedToAnOrdinaryUserAndKept) {
  ScratchDir dir;
  const std::string folder = dir / "open", out = folder + "/out";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  WriteFile(out, "old bytes");
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  const uid_t user = getuid() == 0 ? 65534 : getuid();
  ASSERT_EQ(chown(out.c_str(), user, user), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (getuid() == 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(2);
    PendingOutput pending;
    if (BeginOutputFile(AsHost(Host(out)), pending)) {
      const bool replaced = Write(pending, "new bytes") && CommitOutputFile(pending);
      _exit(replaced ? 3 : 4);
    }
    _exit(LastSystemError() == EACCES ? 0 : 5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(ReadFile(out), "old bytes");
  EXPECT_EQ(Listing(folder), std::set<std::string>{"out"});
}

}  // namespace
}  // namespace oxtarn::test
