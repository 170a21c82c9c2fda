// The exported function end to end, called with a stack built as the
// installer builds it, on real files in a scratch folder.
#include <gtest/gtest.h>

#include "plugin/export.h"
#include "support.h"

namespace oxtarn::test {
namespace {

void CallOxtarn(const std::string& request) {
  HostStack stack;
  stack.Push(Host(request));
  Oxtarn(nullptr, stack.stringSize(), nullptr, stack.cell(), nullptr);
  EXPECT_EQ(stack.depth(), 0u) << "the request is taken off the stack";
}

struct CallCase {
  const char* name;
  Bytes input;
  const char* tag;
  Bytes expected;             // hex of the output, or kAbsent
  bool outputExists = false;  // an earlier out.bin holding "old"
};

class OxtarnCallTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(OxtarnCallTest, WritesStatedOutput) {
  const CallCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir / "in.txt", c.input);
  if (c.outputExists) WriteFile(dir / "out.bin", "old");
  CallOxtarn("|" + (dir / "in.txt") + "|" + c.tag + "|" + (dir / "out.bin") + "|");
  const Bytes out = OutputOf(dir / "out.bin");
  EXPECT_EQ(out == kAbsent || out == "old" ? out : Hex(out), c.expected);
}

// What the engine writes for each kind of input is engine_test's table; here
// the request's fields reach it: a block, an empty tag between two bars, and
// an input without the block, which leaves an existing output alone.
const CallCase kCallCases[] = {
    {"Block", "xx<data>QUJD</data>yy", "data", "41 42 43"},
    {"Replaces", "<data>QUI=</data>", "data", "41 42", true},
    {"EmptyTag", "<>QUJD</>", "", "41 42 43"},
    {"NoStartMarkerKeepsOutput", "xxQUJDyy", "data", "old", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, OxtarnCallTest, ::testing::ValuesIn(kCallCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Oxtarn, LargeWrappedPayloadComesOutExact) {
  ScratchDir dir;
  const Bytes payload = RandomBytes(7, 3 * 1024 * 1024 + 1);
  WriteFile(dir / "in.txt", "head <blob>\r\n" + EncodeBase64(payload, false, 76, "\r\n") + "</blob> tail");
  CallOxtarn("|" + (dir / "in.txt") + "|blob|" + (dir / "out.bin") + "|");
  EXPECT_TRUE(ReadFile(dir / "out.bin") == payload);
}

TEST(Oxtarn, MalformedRequestsWriteNothing) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "<data>QUJD</data>");
  const std::string in = dir / "in.txt", out = dir / "out.bin";
  const std::string requests[] = {
      "|" + in + "|data|" + out,                     // output name lost
      "|" + in + "|data|" + (dir / "none") + "/x|",  // missing output folder
      "|" + (dir / "missing.txt") + "|data|" + out + "|",
      "||data|" + out + "|",
      "",
  };
  for (const std::string& request : requests) {
    CallOxtarn(request);
    EXPECT_FALSE(Exists(out)) << request;
  }
  EXPECT_FALSE(Exists(dir / "none"));
}

TEST(Oxtarn, EmptyStackDoesNothing) {
  HostStackEntry* top = nullptr;
  Oxtarn(nullptr, 1024, nullptr, &top, nullptr);
  EXPECT_EQ(top, nullptr);
}

TEST(Oxtarn, TakesOnlyTheTopEntry) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "<data>QUJD</data>");
  HostStack stack;
  stack.Push(Host("below"));
  stack.Push(Host("|" + (dir / "in.txt") + "|data|" + (dir / "out.bin") + "|"));
  Oxtarn(nullptr, stack.stringSize(), nullptr, stack.cell(), nullptr);
  ASSERT_EQ(stack.depth(), 1u);
  EXPECT_EQ(HostString(&(*stack.cell())->text[0]), Host("below"));
  EXPECT_EQ(ReadFile(dir / "out.bin"), "ABC");
}

}  // namespace
}  // namespace oxtarn::test
