// Every platform call of a call made to fail, one at a time: open, read,
// write, close, allocate, size and position queries, the temporary file's
// creation, its link, delete mark and swap, starting the reader and writer
// threads.
// Whatever fails, the call ends normally, holds no handle and runs no thread
// afterwards, and the output's name holds either the whole new bytes or, byte
// for byte, what it held before.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/fault.h"
#include "plugin/export.h"
#include "support.h"
#include "text/sha256.h"

namespace oxtarn::test {
namespace {

constexpr const char* kOld = "old output, kept whole";

// A payload over several chunks, so that reads and writes repeat.
Bytes Payload() {
  Bytes data;
  for (size_t i = 0; i < (size_t(5) << 19); ++i) data.push_back(static_cast<char>((i * 7919) >> 5));
  return data;
}

enum class Export { kOxtarn, kExtract };

struct Scenario {
  const char* name;
  Export call;
  const char* tag;
  bool inPlace;  // the output is the input file itself
};

// What one run left behind, and what Extract said.
struct Outcome {
  Bytes output;
  Bytes input;
  HostString result;
  size_t stackDepth = 0;
};

class Fixture {
 public:
  Fixture(const ScratchDir& dir, const Scenario& s) : s_(s) {
    payload_ = Payload();
    text_ = "lead-in <a x=1> <" + std::string(s.tag) + ">\r\n" + EncodeBase64(payload_, false, 76, "\r\n") +
            "</" + s.tag + ">\r\n";
    if (std::string(s.tag).find('*') != std::string::npos) text_ += "<a*>";  // the marker as written
    in_ = dir / "in.txt";
    out_ = s.inPlace ? in_ : dir / "out.bin";
  }

  void Prepare() const {
    WriteFile(in_, text_);
    if (!s_.inPlace) WriteFile(out_, kOld);
  }

  Outcome Run() const {
    HostStack stack;
    stack.Push(Host("sentinel"));
    ExecFlags flags = {};
    flags.plugin_api_version = kPluginApiVersion242;
    ExtraParameters extra = {&flags};
    if (s_.call == Export::kOxtarn) {
      stack.Push(Host("|" + in_ + "|" + s_.tag + "|" + out_ + "|"));
      Oxtarn(nullptr, stack.stringSize(), nullptr, stack.cell(), &extra);
    } else {
      stack.Push(Host(out_));
      stack.Push(Host(s_.tag));
      stack.Push(Host(in_));
      stack.Push(Host("/SHA256=" + Sha256Hex(Decoded())));
      Extract(nullptr, stack.stringSize(), nullptr, stack.cell(), &extra);
    }
    Outcome o;
    if (s_.call == Export::kExtract && stack.depth() == 2) {
      HostStackEntry* top = *stack.cell();
      o.result = HostString(&top->text[0]);
      *stack.cell() = top->next;
      ReleaseHostEntry(top);
    }
    o.stackDepth = stack.depth();
    o.output = OutputOf(out_);
    o.input = OutputOf(in_);
    return o;
  }

  // What the block decodes to: with "*" the cut runs past the end marker.
  Bytes Decoded() const {
    if (std::string(s_.tag).find('*') == std::string::npos) return payload_;
    return decodedWithStar_;
  }
  void SetDecodedWithStar(const Bytes& bytes) { decodedWithStar_ = bytes; }

  const Bytes& text() const { return text_; }

 private:
  const Scenario& s_;
  Bytes payload_, text_, decodedWithStar_;
  std::string in_, out_;
};

bool IsKnownReason(const HostString& result) {
  static const char* const kReasons[] = {
      "error: input: ", "error: output: ", "error: memory: ", "error: no-block: ", "error: digest: "};
  for (const char* reason : kReasons) {
    if (result.rfind(Host(reason), 0) == 0) return true;
  }
  return false;
}

class FaultTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultTest, EveryPlatformCallFailingLeavesNoTrace) {
  const Scenario& s = GetParam();
  ScratchDir dir;
  Fixture fixture(dir, s);

  // A clean run: how many platform calls it makes, and what it writes.
  fixture.Prepare();
  FailPlatformCall(0);
  Outcome clean = fixture.Run();
  const uint64_t calls = g_platformFaults.calls;
  std::printf("%llu platform calls, each made to fail in turn\n", static_cast<unsigned long long>(calls));
  if (std::string(s.tag).find('*') != std::string::npos) fixture.SetDecodedWithStar(clean.output);
  // Once more, now that the process runs whatever threads of its own a first
  // thread brings along (a sanitizer's, Wine's): ours must not stay.
  fixture.Prepare();
  const size_t threads = ThreadCount();
  clean = fixture.Run();
  ASSERT_GT(threads, 0u);
  EXPECT_EQ(ThreadCount(), threads) << "the reader and writer threads are gone after a clean run";
  ASSERT_NE(clean.output, kAbsent);
  if (s.call == Export::kExtract) {
    ASSERT_EQ(clean.result, Host("ok"));
  }
  const Bytes expected = clean.output;
  ASSERT_GT(calls, 5u);

  for (uint64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("platform call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
    fixture.Prepare();
    const size_t handles = OpenHandleCount();
    const size_t threadsBefore = ThreadCount();
    FailPlatformCall(n);
    const Outcome o = fixture.Run();
    FailPlatformCall(0);
    EXPECT_EQ(OpenHandleCount(), handles) << "a handle left open";
    EXPECT_EQ(ThreadCount(), threadsBefore) << "a reader or writer thread left running";
    EXPECT_EQ(o.stackDepth, 1u) << "the sentinel stays, alone";
    const Bytes old = s.inPlace ? fixture.text() : Bytes(kOld);
    EXPECT_TRUE(o.output == expected || o.output == old)
        << "written whole or the old bytes kept; never partial or removed (" << o.output.size() << " bytes)";
    if (!s.inPlace) {
      EXPECT_EQ(o.input, fixture.text()) << "the input is never touched";
    }
    EXPECT_EQ(Listing(dir / "").size(), s.inPlace ? 1u : 2u) << "a temporary file left behind";
    if (s.call == Export::kExtract) {
      if (o.result == Host("ok")) {
        EXPECT_EQ(o.output, expected) << "ok means the bytes are there";
      } else {
        EXPECT_TRUE(IsKnownReason(o.result)) << std::string(o.result.begin(), o.result.end());
        EXPECT_EQ(o.output, old) << "a failure leaves the old output";
      }
    }
  }
}

const Scenario kScenarios[] = {
    {"Oxtarn", Export::kOxtarn, "data", false},         {"OxtarnWithStar", Export::kOxtarn, "a*", false},
    {"OxtarnInPlace", Export::kOxtarn, "data", true},   {"Extract", Export::kExtract, "data", false},
    {"ExtractInPlace", Export::kExtract, "data", true},
};

INSTANTIATE_TEST_SUITE_P(Calls, FaultTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& p) { return p.param.name; });

}  // namespace
}  // namespace oxtarn::test
