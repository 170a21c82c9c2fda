// Taking the request off the installer's stack, and splitting it into fields.
#include <gtest/gtest.h>

#include "plugin/request.h"
#include "support.h"

namespace oxtarn::test {
namespace {

HostString Pop(HostStack& stack) {
  InitHostContext(nullptr, stack.stringSize(), nullptr, stack.cell());
  Buffer<HostChar> text;
  PopHostString(text);
  return HostString(text.data() ? text.data() : nullptr, text.size());
}

TEST(PopHostString, EmptyStackLeavesTextAndStackAlone) {
  HostStack stack;
  EXPECT_EQ(Pop(stack), HostString());
  EXPECT_EQ(*stack.cell(), nullptr);
}

TEST(PopHostString, TwoPopsGiveStackOrderAndUnlinkEachEntry) {
  HostStack stack;
  stack.Push(Host("first pushed"));
  stack.Push(Host("second pushed"));
  HostStackEntry* second = (*stack.cell())->next;
  EXPECT_EQ(Pop(stack), Host("second pushed"));
  EXPECT_EQ(*stack.cell(), second) << "the cell holds the former second entry";
  EXPECT_EQ(Pop(stack), Host("first pushed"));
  EXPECT_EQ(*stack.cell(), nullptr);
}

TEST(PopHostString, EmptyEntryIsStillTaken) {
  HostStack stack;
  stack.Push(Host(""));
  EXPECT_EQ(Pop(stack), HostString());
  EXPECT_EQ(stack.depth(), 0u);
}

TEST(PopHostString, StopsAtFirstZero) {
  HostStack stack;
  HostString text = Host("ab");
  text += HostChar(0);
  text += Host("cd");
  stack.Push(text);
  EXPECT_EQ(Pop(stack), Host("ab"));
}

TEST(PopHostString, UnterminatedTextIsBoundedByStringSize) {
  HostStack stack(8);
  stack.Push(Host("0123456789abcdef"), /*terminate=*/false);
  EXPECT_EQ(Pop(stack), Host("01234567"));
}

// A pushed entry holds the installer's string size in characters, its zero
// included: a longer text loses its tail, and nothing is written past the
// entry (the text of exactly that size is the one that would reach past it).
TEST(PushHostString, KeepsWithinTheStringSize) {
  const HostString text = Host("0123456789");
  for (size_t length : {size_t(7), size_t(8), size_t(9), text.size()}) {
    HostStack stack(8);
    InitHostContext(nullptr, stack.stringSize(), nullptr, stack.cell());
    ASSERT_TRUE(PushHostString(AsHost(text.substr(0, length))));
    EXPECT_EQ(Pop(stack), text.substr(0, std::min<size_t>(length, 7))) << length << " characters pushed";
  }
}

// The context is module-wide: each call's stack and string size replace the
// last call's, so that a push lands on this call's stack, cut to its size.
TEST(InitHostContext, EachCallTakesItsOwnStackAndStringSize) {
  HostStack first(1024), second(8);
  InitHostContext(nullptr, first.stringSize(), nullptr, first.cell());
  InitHostContext(nullptr, second.stringSize(), nullptr, second.cell());
  ASSERT_TRUE(PushHostString(AsHost(Host("0123456789"))));
  EXPECT_EQ(first.depth(), 0u);
  EXPECT_EQ(Pop(second), Host("0123456"));
}

struct FieldCase {
  const char* name;
  const char* text;
  int index;
  const char* field;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class GetFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(GetFieldTest, PicksStatedField) {
  const FieldCase& c = GetParam();
  const HostString text = Host(c.text);
  const HostText field = GetField(AsHost(text), HostChar('|'), c.index);
  EXPECT_EQ(HostString(field.data ? field.data : nullptr, field.size), Host(c.field));
  if (field.size > 0) {
    EXPECT_TRUE(field.data >= text.data() && field.data + field.size <= text.data() + text.size())
        << "a field is a view into the request";
  }
}

const FieldCase kFieldCases[] = {
    {"LeadBeforeFirstBar", "|in.txt|data|out.bin|", 0, ""},
    {"Input", "|in.txt|data|out.bin|", 1, "in.txt"},
    {"Tag", "|in.txt|data|out.bin|", 2, "data"},
    {"Output", "|in.txt|data|out.bin|", 3, "out.bin"},
    {"PastTheLastBar", "|in.txt|data|out.bin|", 4, ""},
    {"OutputLostWithoutFinalBar", "|in.txt|data|out.bin", 3, ""},
    {"FirstWithoutLeadingBar", "a|b|c|d", 0, "a"},
    {"ThirdWithoutLeadingBar", "a|b|c|d", 2, "c"},
    {"LastWithoutBarAfterIt", "a|b|c|d", 3, ""},
    {"EmptyLead", "||x|", 0, ""},
    {"EmptyField", "||x|", 1, ""},
    {"FieldAfterEmptyOne", "||x|", 2, "x"},
    {"EmptyRequestFirst", "", 0, ""},
    {"EmptyRequestThird", "", 2, ""},
    {"NoSeparatorFirst", "no separator", 0, ""},
    {"NoSeparatorSecond", "no separator", 1, ""},
    {"MinusOneIsFirst", "x|y|", -1, "x"},
    {"FarNegativeIsFirst", "x|y|", -100, "x"},
    {"SpacesBelongToTheName", "| spaced name |t|o|", 1, " spaced name "},
};

INSTANTIATE_TEST_SUITE_P(Cases, GetFieldTest, ::testing::ValuesIn(kFieldCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace oxtarn::test
