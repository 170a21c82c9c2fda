// The marker cut and the tolerant decoder, case by case, and a round trip of
// random payloads through the encoder of the tests.
#include <gtest/gtest.h>

#include "support.h"
#include "text/base64.h"
#include "text/markers.h"

namespace oxtarn::test {
namespace {

struct DecodeCase {
  const char* name;
  Bytes input;
  const char* hex;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

Bytes Decode(const Bytes& input) {
  Bytes out(input.size(), '\0');
  auto* data = reinterpret_cast<uint8_t*>(out.data());
  out.resize(DecodeBase64(reinterpret_cast<const uint8_t*>(input.data()), input.size(), data));
  return out;
}

Bytes DecodeInPlace(Bytes text) {
  auto* data = reinterpret_cast<uint8_t*>(text.data());
  text.resize(DecodeBase64(data, text.size(), data));
  return text;
}

TEST_P(DecodeTest, GivesStatedBytes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Hex(Decode(c.input)), c.hex);
  EXPECT_EQ(Hex(DecodeInPlace(c.input)), c.hex) << "in place";
  Bytes scalar(c.input.size(), '\0');
  scalar.resize(DecodeBase64Scalar(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(),
                                   reinterpret_cast<uint8_t*>(scalar.data())));
  EXPECT_EQ(Hex(scalar), c.hex) << "scalar reference";
}

const DecodeCase kDecodeCases[] = {
    {"Plain", "QUJD", "41 42 43"},
    {"Lower", "YWJj", "61 62 63"},
    {"UnpaddedSix", "QUJDRA", "41 42 43 44"},
    {"PaddedSix", "QUJDRA==", "41 42 43 44"},
    {"UnpaddedThree", "QUI", "41 42"},
    {"LineFeedThenPadded", "QUJD\nRA==", "41 42 43 44"},
    // Padding counts digits only, so line breaks lose nothing.
    {"LineFeedThenUnpadded", "QUJD\nRA", "41 42 43 44"},
    {"UnpaddedThenCrLf", "QUJDRA\r\n", "41 42 43 44"},
    {"CrLfAround", "\r\nQUJDRA\r\n", "41 42 43 44"},
    {"LfAround", "\nQUJDRA\n", "41 42 43 44"},
    {"Space", "QU JD", "41 42 43"},
    {"PadThirdSlotStops", "QQ==QUJD", "41"},
    {"PadFourthSlotStops", "QUJ=QUJD", "41 42"},
    {"UrlSafe", "-_-_", "FB FF BF"},
    {"Standard", "+/+/", "FB FF BF"},
    {"MixedAlphabets", "+_-/", "FB FF BF"},
    // A lone "=" after whole groups is an incomplete group and adds nothing.
    {"TrailingPad", "QUJD=", "41 42 43"},
    {"TrailingLineFeed", "QUJD\n", "41 42 43"},
    // Pads in the first and second slot take part in the formulas as -1.
    {"SingleDigit", "Q", "FF"},
    {"PadSecondSlot", "Q=JD", "FF F2 43"},
    {"PadFirstSlot", "=QJD", "FD 02 43"},
    {"PadsFirstTwoSlots", "==QU", "FF F4 14"},
    {"Empty", "", ""},
    {"OnlySkipped", "\r\n \t<>*!\x80\xff", ""},
    {"ZeroBytesSkipped", Bytes("QU\0JD", 5), "41 42 43"},
    {"MarkupInside", "Q<>UJ<!>D", "41 42 43"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DecodeRoundTrip, RandomPayloadsInBothAlphabetsWrappedAndNot) {
  struct Shape {
    size_t width;
    const char* lineBreak;
    bool pad;
  };
  const Shape shapes[] = {{0, "", true},    {0, "", false},      {76, "\r\n", true},
                          {64, "\n", true}, {76, "\r\n", false}, {3, " ", false}};
  for (uint32_t seed = 0; seed < 40; ++seed) {
    const Bytes payload = RandomBytes(seed, seed * 37 % 700);
    for (bool urlSafe : {false, true}) {
      for (const Shape& shape : shapes) {
        const Bytes text = EncodeBase64(payload, urlSafe, shape.width, shape.lineBreak, shape.pad);
        ASSERT_EQ(DecodeInPlace(text), payload)
            << "seed " << seed << " url-safe " << urlSafe << " width " << shape.width << " pad " << shape.pad;
      }
    }
  }
}

struct CutCase {
  const char* name;
  const char* text;
  const char* start;
  const char* end;
  const char* block;
};

class ExtractBetweenTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(ExtractBetweenTest, CutsStatedBlock) {
  const CutCase& c = GetParam();
  const Bytes text = c.text;
  const ByteView block = ExtractBetween(AsBytes(text), AsBytes(Bytes(c.start)), AsBytes(Bytes(c.end)));
  EXPECT_EQ(ToBytes(block), c.block);
  // The block is a view into the text, not a copy.
  EXPECT_TRUE(block.size == 0 || (block.data >= AsBytes(text).data && block.end() <= AsBytes(text).end()));
}

const CutCase kCutCases[] = {
    {"Both", "xx<a>QUJD</a>yy", "<a>", "</a>", "QUJD"},
    {"Neither", "QUJD", "<a>", "</a>", "QUJD"},
    {"NoEnd", "<a>QUJD", "<a>", "</a>", "QUJD"},
    {"NoStart", "QUJD</a>rest", "<a>", "</a>", "QUJD"},
    {"FirstBlockOnly", "<r>1</r><r>2</r>", "<r>", "</r>", "1"},
    {"EndBeforeStartIgnored", "</a>x<a>QUJD</a>", "<a>", "</a>", "QUJD"},
    {"PrefixPassedFirst", "pre<a>AAA<b>QUJD</b>", "<a*b>", "</a*b>", "QUJD</b>"},
    {"MissingPrefixCutsNothing", "zzzz<b>QUJD</b>", "<qq*b>", "</qq*b>", "QUJD</b>"},
    {"EmptyPrefix", "x<a>b>QUJD", "*b>", "</a>", "QUJD"},
    {"EmptyRestAfterPrefix", "x<a>QUJD</a>", "<a*", "</a>", ">QUJD"},
    {"LaterStarIsLiteral", "<a>x*y>QUJD", "<a*x*y>", "</a>", "QUJD"},
    {"EmptyBlock", "<data></data>", "<data>", "</data>", ""},
    {"CaseSensitive", "<Data>QUJD</Data>", "<data>", "</data>", "<Data>QUJD</Data>"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExtractBetweenTest, ::testing::ValuesIn(kCutCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace oxtarn::test
