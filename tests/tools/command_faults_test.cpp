// The command with every platform call of a run made to fail in turn, in
// process: the command's own code is linked in, its entry point renamed.
// Whatever fails, it exits 0 with the whole output or 1 with none (an output
// that cannot be identified once opened is left empty), keeps the input,
// and holds no descriptor afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/fault.h"
#include "support.h"

int RunOxtarnTool(int argc, char** argv);

namespace oxtarn::test {
namespace {

int RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), "oxtarn");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  return RunOxtarnTool(static_cast<int>(args.size()), argv.data());
}

TEST(CommandFaults, ExtractAndCheckUnderEveryFailingPlatformCall) {
  ScratchDir dir;
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  const Bytes payload = RandomBytes(3, 2 * 1024 * 1024 + 17);
  const Bytes text = "<data>\r\n" + EncodeBase64(payload, false, 76, "\r\n") + "</data>\r\n";
  WriteFile(in, text);

  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"extract", {"extract", in, "data", out}},
      {"check", {"check", in, "data"}},
  };
  for (const Case& c : cases) {
    FailPlatformCall(0);
    ASSERT_EQ(RunTool(c.args), 0) << c.name;
    const uint64_t calls = g_platformFaults.calls;
    std::printf("%llu platform calls, each made to fail in turn\n", static_cast<unsigned long long>(calls));
    ASSERT_GT(calls, 5u);
    for (uint64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(c.name) + ": platform call " + std::to_string(n) + " of " +
                   std::to_string(calls));
      std::remove(out.c_str());
      const size_t descriptors = OpenHandleCount();
      FailPlatformCall(n);
      const int status = RunTool(c.args);
      FailPlatformCall(0);
      EXPECT_EQ(OpenHandleCount(), descriptors) << "a descriptor left open";
      EXPECT_EQ(ReadFile(in), text) << "the input is never touched";
      const Bytes output = OutputOf(out);
      if (std::string(c.name) == "check") {
        EXPECT_TRUE(status == 0 || status == 1) << status;
        EXPECT_EQ(output, kAbsent) << "check writes nothing";
      } else if (status == 0) {
        EXPECT_TRUE(output == payload) << "exit 0 with " << output.size() << " bytes";
      } else {
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(output == kAbsent || output.empty()) << output.size() << " partial bytes";
      }
    }
  }
}

}  // namespace
}  // namespace oxtarn::test
