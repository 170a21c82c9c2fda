// Running the oxtarn command as a process, the way an author runs it: shared
// by the command's tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace oxtarn::test {

// Seconds a run may last: far beyond what any run takes, so that only a run
// that blocks meets it, and is reported instead of hanging the suite.
constexpr unsigned kToolDeadline = 60;

struct ToolRun {
  bool finished = false;  // exited on its own, not killed at the deadline
  int status = -1;        // the exit code, or -1 when it did not exit normally
  std::string out, err;
};

struct RunOptions {
  std::string stdinPath;     // empty: /dev/null
  rlim_t fileSizeLimit = 0;  // 0: none; a write past it fails with EFBIG, as on a full disk
  std::string folder;        // where the tool runs; empty: the test's own
  // Descriptors of the test's own, handed over as a shell's redirections
  // would: standard output (then not captured: the run's `out` stays empty)
  // and descriptor 3. -1: none.
  int stdoutDescriptor = -1;
  int descriptor3 = -1;
};

inline RunOptions WithInput(const std::string& path) {
  RunOptions options;
  options.stdinPath = path;
  return options;
}

inline RunOptions WithFileSizeLimit(rlim_t bytes) {
  RunOptions options;
  options.fileSizeLimit = bytes;
  return options;
}

// Standard output on `out` (a file opened for appending, a pipe's end) and,
// when given, `fd3` as descriptor 3.
inline RunOptions OnDescriptors(int out, int fd3 = -1) {
  RunOptions options;
  options.stdoutDescriptor = out;
  options.descriptor3 = fd3;
  return options;
}

// Runs the tool with `args`; its standard output (unless handed a descriptor)
// and errors land in files of the scratch folder, read back and removed.
inline ToolRun RunTool(const ScratchDir& dir, const std::vector<std::string>& args,
                       const RunOptions& options = {}) {
  const std::string outPath = dir / "tool.stdout", errPath = dir / "tool.stderr";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(OXTARN_TOOL));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
    const int out = options.stdoutDescriptor >= 0 ? options.stdoutDescriptor
                                                  : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Last: the descriptors opened above are never 3 while it is the test's.
    if (options.descriptor3 >= 0) dup2(options.descriptor3, 3);
    if (options.fileSizeLimit != 0) {
      signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it: the command sets its own
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    alarm(kToolDeadline);  // survives exec
    execv(OXTARN_TOOL, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ToolRun run;
  run.finished = WIFEXITED(status);
  run.status = run.finished ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return run;
}

// The block pack should write, from the independent encoder of the unit tests.
inline Bytes ExpectedBlock(const Bytes& payload, const std::string& tag, bool urlSafe, size_t width,
                           const char* lineBreak) {
  Bytes digits = EncodeBase64(payload, urlSafe, width, lineBreak);
  if (width == 0 && !digits.empty()) digits += lineBreak;
  return "<" + tag + ">" + lineBreak + digits + "</" + tag + ">" + lineBreak;
}

}  // namespace oxtarn::test
