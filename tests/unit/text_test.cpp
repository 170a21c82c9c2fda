// The tolerant decoder, case by case and kernel by kernel, its strict check,
// and the searches for markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support.h"
#include "text/base64.h"
#include "text/base64_bulk.h"
#include "text/find.h"
#include "text/utf16_input.h"

namespace oxtarn::test {
namespace {

struct DecodeCase {
  const char* name;
  Bytes input;
  const char* hex;
};

Bytes DecodeWith(Base64Kernel kernel, const Bytes& input) {
  Bytes out(input.size(), '\0');
  out.resize(DecodeBase64With(kernel, reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                              reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

Bytes DecodeInPlaceWith(Base64Kernel kernel, Bytes text) {
  auto* data = reinterpret_cast<uint8_t*>(text.data());
  text.resize(DecodeBase64With(kernel, data, text.size(), data));
  return text;
}

Bytes DecodeScalar(const Bytes& input) {
  Bytes out(input.size(), '\0');
  out.resize(DecodeBase64Scalar(reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                                reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

// Through the dispatcher, with whichever kernel is active.
Bytes Decode(const Bytes& input) {
  Bytes out(input.size(), '\0');
  out.resize(DecodeBase64(reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                          reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Each case also runs between a long run of digits and a long run of line
// feeds, so that the vector kernels reach it with their registers rather than
// leave all of it to the portable decoder: 96 digits of "QUJD" decode to 72
// bytes of "ABC", and skipped bytes after the case change nothing.
TEST_P(DecodeTest, GivesStatedBytesWithEveryKernel) {
  const DecodeCase& c = GetParam();
  Bytes lead, leadHex;
  for (int i = 0; i < 24; ++i) {
    lead += "QUJD";
    leadHex += "41 42 43 ";
  }
  const Bytes longInput = lead + c.input + Bytes(70, '\n');
  const Bytes longHex = c.hex[0] == '\0' ? leadHex.substr(0, leadHex.size() - 1) : leadHex + c.hex;
  EXPECT_EQ(Hex(DecodeScalar(c.input)), c.hex) << "scalar reference";
  EXPECT_EQ(Hex(DecodeScalar(longInput)), longHex) << "scalar reference, long";
  for (Base64Kernel kernel : SupportedKernels()) {
    SCOPED_TRACE(Base64KernelName(kernel));
    EXPECT_EQ(Hex(DecodeWith(kernel, c.input)), c.hex);
    EXPECT_EQ(Hex(DecodeInPlaceWith(kernel, c.input)), c.hex) << "in place";
    EXPECT_EQ(Hex(DecodeWith(kernel, longInput)), longHex) << "long";
    EXPECT_EQ(Hex(DecodeInPlaceWith(kernel, longInput)), longHex) << "long, in place";
  }
  EXPECT_EQ(Hex(Decode(c.input)), c.hex) << "dispatcher";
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

// Text with the skipped bytes and pads the vector kernels must handle in
// their registers or hand over exactly: random lines of mixed widths and
// breaks, runs of skipped bytes, stray pads and bytes from the top half.
Bytes RandomText(uint32_t seed, size_t size) {
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_";
  const Bytes noise = RandomBytes(seed, size);
  Bytes text;
  Random random = Random::FromState(seed * 0x2545F4914F6CDD1Dull + 7);
  auto next = [&random]() { return random.Next64(); };
  const uint64_t flavour = next() % 4;  // how often skipped bytes and pads come
  for (size_t i = 0; i < size; ++i) {
    const uint64_t r = next() % 1000;
    const auto b = static_cast<unsigned char>(noise[i]);
    if (flavour == 0 || r < 900) {
      text += digits[b % 66];
    } else if (r < 960) {
      text += "\r\n \t<>\x80\xff"[b % 8];
    } else if (r < 990 || flavour < 2) {
      text += static_cast<char>(b);
    } else {
      text += '=';
    }
  }
  return text;
}

// Each kernel in turn: the DLLs run these under Wine too, where the kernels
// the (possibly emulated) CPU lacks are reported as skipped.
class DecodeKernelTest : public EveryKernelTest {};

TEST_P(DecodeKernelTest, MatchesPortableDecoderOnRandomText) {
  const Base64Kernel kernel = GetParam();
  for (uint32_t seed = 0; seed < 300; ++seed) {
    const Bytes text = RandomText(seed, seed % 7 == 0 ? 5000 + seed : seed * 13 % 1500);
    const Bytes expected = DecodeScalar(text);
    ASSERT_EQ(DecodeWith(kernel, text), expected) << "seed " << seed;
    ASSERT_EQ(DecodeInPlaceWith(kernel, text), expected) << "in place, seed " << seed;
  }
}

TEST_P(DecodeKernelTest, RoundTripsRandomPayloadsInBothAlphabetsWrappedAndNot) {
  struct Shape {
    size_t width;
    const char* lineBreak;
    bool pad;
  };
  const Shape shapes[] = {{0, "", true},       {0, "", false},  {76, "\r\n", true}, {64, "\n", true},
                          {76, "\r\n", false}, {3, " ", false}, {61, "\n\n", true}};
  for (uint32_t seed = 0; seed < 40; ++seed) {
    const Bytes payload = RandomBytes(seed, seed * 37 % 700 + (seed % 5 == 0 ? 4000 : 0));
    for (bool urlSafe : {false, true}) {
      for (const Shape& shape : shapes) {
        const Bytes text = EncodeBase64(payload, urlSafe, shape.width, shape.lineBreak, shape.pad);
        ASSERT_EQ(DecodeInPlaceWith(GetParam(), text), payload)
            << "seed " << seed << " url-safe " << urlSafe << " width " << shape.width << " pad " << shape.pad;
      }
    }
  }
}

// The decoder counts the digits and pads it takes, and `oxtarn check` reports
// the rest of the block as skipped: a kernel's bulk must count as the
// portable decoder counts, on a text long enough for every kernel to run.
TEST(DecodeKernels, CountDigitsAsThePortableDecoderDoes) {
  const Bytes payload = RandomBytes(8, 900);
  const Bytes text = EncodeBase64(payload.substr(0, 450), false, 0, "") + "\r\n" +
                     EncodeBase64(payload.substr(450), true, 76, "\r\n") + " <>\t";
  const size_t skipped = static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return c == '\r' || c == '\n' || c == ' ' || c == '<' || c == '>' || c == '\t';
  }));
  ASSERT_GT(text.size() - skipped, 1000u);
  for (Base64Kernel kernel : SupportedKernels()) {
    for (size_t piece : {size_t(7), size_t(300), text.size()}) {
      Base64Stream stream;
      Base64StreamInit(stream, kernel);
      Bytes out(text.size(), '\0');
      size_t made = 0;
      for (size_t at = 0; at < text.size(); at += piece) {
        const size_t size = std::min(piece, text.size() - at);
        made += Base64StreamFeed(stream, reinterpret_cast<const uint8_t*>(text.data() + at), size,
                                 reinterpret_cast<uint8_t*>(&out[made]));
      }
      made += Base64StreamFinish(stream, reinterpret_cast<uint8_t*>(&out[made]));
      EXPECT_EQ(out.substr(0, made), payload) << Base64KernelName(kernel) << ", pieces of " << piece;
      EXPECT_EQ(stream.symbols, text.size() - skipped) << Base64KernelName(kernel) << ", pieces of " << piece;
    }
  }
}

// Forced, a kernel runs wherever decoding asks for kAuto: DecodeBase64 and
// every stream, the engine's among them (engine_test checks that one).
TEST_P(DecodeKernelTest, ForcedItIsWhatDecodeRuns) {
  ASSERT_TRUE(ForceBase64Kernel(GetParam()));
  EXPECT_EQ(ActiveBase64Kernel(), GetParam());
  Base64Stream stream;
  Base64StreamInit(stream, Base64Kernel::kAuto);
  EXPECT_EQ(stream.kernel, GetParam());
  const Bytes payload = RandomBytes(3, 3000);
  EXPECT_TRUE(Decode(EncodeBase64(payload, false, 76, "\r\n")) == payload);
}

// What a strict stream makes of a text, decoded in place in pieces of
// `piece` bytes.
struct StrictDecoding {
  uint64_t foreignAt;
  Bytes foreignBytes;
  Bytes out;
  uint64_t symbols, oddGroups, digitsNotDecoded;
};

StrictDecoding DecodeStrict(Base64Kernel kernel, Bytes text, size_t piece) {
  Base64Stream stream;
  Base64StreamInit(stream, kernel, true);
  auto* data = reinterpret_cast<uint8_t*>(text.data());
  size_t made = 0;
  for (size_t at = 0; at < text.size(); at += piece) {
    made += Base64StreamFeed(stream, data + at, std::min(piece, text.size() - at), data + made);
  }
  made += Base64StreamFinish(stream, data + made);
  return {stream.foreignAt,     Bytes(reinterpret_cast<const char*>(stream.foreignBytes), stream.foreignSeen),
          text.substr(0, made), stream.symbols,
          stream.oddGroupCount, stream.digitsNotDecoded};
}

// What a kernel's run takes of the first `size` bytes of a text: consumed
// and produced, and the bytes.
std::pair<std::pair<size_t, size_t>, Bytes> Bulk(Base64Kernel kernel, const Bytes& text, size_t size,
                                                 bool strict) {
  Bytes out(text.size() + 64, '\0');
  const Base64Bulk bulk = DecodeBulkWith(kernel, reinterpret_cast<const uint8_t*>(text.data()), size,
                                         reinterpret_cast<uint8_t*>(out.data()), strict);
  return {{bulk.consumed, bulk.produced}, out.substr(0, bulk.produced)};
}

// The bytes strict text may hold, written out apart from the decoder's code.
bool StrictTextMayHold(int value) {
  static const std::string allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_= \t\r\n";
  return value != 0 && allowed.find(static_cast<char>(value)) != std::string::npos;
}

// Each of the 256 byte values at every place of the first four 64-byte blocks
// of an unbroken line and of wrapped text (every place of a block, and the
// places either side of three block boundaries), in one piece and in pieces
// that shift the blocks: refused exactly where strict text may not hold it,
// as the portable decoder refuses it, with the same bytes noted after it and
// the same output. The kernel decides whole blocks in its registers and the
// portable decoder the rest, so a byte it missed or refused wrongly shows.
TEST_P(DecodeKernelTest, StrictRefusesWhatThePortableDecoderRefusesByteByByte) {
  const Base64Kernel kernel = GetParam();
  const Bytes payload = RandomBytes(12, 210);
  const Bytes texts[] = {EncodeBase64(payload, false, 0, "", false),
                         EncodeBase64(payload, true, 58, " \t\r\n", false)};
  for (const Bytes& clean : texts) {
    ASSERT_GT(clean.size(), 4 * 64u);
    for (size_t piece : {clean.size(), size_t(100)}) {
      const StrictDecoding plain = DecodeStrict(kernel, clean, piece);
      ASSERT_EQ(plain.foreignAt, kNoForeignByte);
      ASSERT_EQ(plain.out, payload);
      for (int value = 0; value < 256; ++value) {
        for (size_t at = 0; at < 4 * 64 + 3; ++at) {
          Bytes text = clean;
          text[at] = static_cast<char>(value);
          const StrictDecoding got = DecodeStrict(kernel, text, piece);
          const StrictDecoding want = DecodeStrict(Base64Kernel::kScalar, text, piece);
          const auto where = [&] {
            return "byte " + std::to_string(value) + " at " + std::to_string(at) + ", pieces of " +
                   std::to_string(piece) + ", text " + std::to_string(&clean - texts);
          };
          if (piece == clean.size() && kernel != Base64Kernel::kScalar) {
            // The kernel alone: a foreign byte ends its run just where the
            // end of the input would, at the start of the byte's block;
            // otherwise it runs as it runs without the check.
            const size_t end = StrictTextMayHold(value) ? text.size() : at / 64 * 64;
            ASSERT_EQ(Bulk(kernel, text, text.size(), true), Bulk(kernel, text, end, false)) << where();
          }
          ASSERT_EQ(got.foreignAt, StrictTextMayHold(value) ? kNoForeignByte : at) << where();
          ASSERT_EQ(want.foreignAt, got.foreignAt) << where();
          ASSERT_EQ(got.foreignBytes, want.foreignBytes) << where();
          if (got.foreignAt != kNoForeignByte) {
            ASSERT_EQ(got.foreignBytes, text.substr(at, 9)) << where();
          }
          ASSERT_EQ(got.out, want.out) << where();
          ASSERT_EQ(got.symbols, want.symbols) << where();
          ASSERT_EQ(got.oddGroups, want.oddGroups) << where();
          ASSERT_EQ(got.digitsNotDecoded, want.digitsNotDecoded) << where();
        }
      }
    }
  }
}

// The first foreign byte, not a later one, whatever follows it: a second
// foreign byte in the same block, in the next block, after a pad that stopped
// decoding; and the bytes after it kept across pieces.
TEST_P(DecodeKernelTest, StrictNotesTheFirstForeignByteOnly) {
  const Bytes line = EncodeBase64(RandomBytes(5, 300), false, 0, "", false);
  struct Case {
    size_t first;
    size_t second;
  };
  for (const Case c : {Case{10, 20}, Case{70, 140}, Case{200, 201}, Case{63, 64}}) {
    for (size_t piece : {line.size(), size_t(65), size_t(3)}) {
      Bytes text = line;
      text[c.first] = '<';
      text[c.second] = '&';
      const StrictDecoding got = DecodeStrict(GetParam(), text, piece);
      EXPECT_EQ(got.foreignAt, c.first) << c.first << ", pieces of " << piece;
      EXPECT_EQ(got.foreignBytes, text.substr(c.first, 9)) << c.first << ", pieces of " << piece;
      EXPECT_EQ(got.out, DecodeStrict(Base64Kernel::kScalar, text, piece).out);
    }
  }
  Bytes stopped = line;
  stopped.replace(6, 2, "==");
  stopped[150] = '\x80';
  EXPECT_EQ(DecodeStrict(GetParam(), stopped, stopped.size()).foreignAt, 150u);
}

// UTF-16 LE text as UTF-8, in pieces of `piece` bytes, with the kernel that
// is forced, in place at the end of a buffer as the engine reads it.
Bytes Utf16LeAsUtf8(const Bytes& text, size_t piece) {
  Utf16Reader reader;
  Utf16ReaderInit(reader, TextEncoding::kUtf16Le);
  Bytes utf8;
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t size = std::min(piece, text.size() - at);
    Bytes buffer(Utf16ToUtf8Bound(size), '\0');
    auto* data = reinterpret_cast<uint8_t*>(buffer.data());
    std::copy(text.begin() + at, text.begin() + at + size, buffer.end() - size);
    utf8 += buffer.substr(0, Utf16ToUtf8(reader, data + buffer.size() - size, size, data));
  }
  Bytes last(8, '\0');
  return utf8 + last.substr(0, Utf16Finish(reader, reinterpret_cast<uint8_t*>(last.data())));
}

// Long ASCII runs, which the kernels narrow a register at a time, broken by
// code units of every kind at random places: the same UTF-8 as the portable
// loop gives, whatever the pieces.
TEST_P(DecodeKernelTest, NarrowsUtf16AsThePortableLoopDoes) {
  const uint16_t others[] = {0x0080, 0x00FF, 0x0100, 0x07FF, 0x0800, 0xD83D, 0xDE00, 0xFFFD, 0x7F00, 0x8000};
  for (uint32_t seed = 0; seed < 60; ++seed) {
    const Bytes noise = RandomBytes(seed, 3000);
    Bytes text;
    for (size_t k = 0; k < noise.size(); ++k) {
      const auto b = static_cast<unsigned char>(noise[k]);
      uint16_t unit = static_cast<uint16_t>(b & 0x7F);
      if (b % (seed % 5 == 0 ? 3 : 97) == 0) unit = others[b % 10];
      text += static_cast<char>(unit & 0xFF);
      text += static_cast<char>(unit >> 8);
    }
    if (seed % 2) text.pop_back();
    for (size_t piece : {text.size(), size_t(65), size_t(1000)}) {
      ASSERT_TRUE(ForceBase64Kernel(Base64Kernel::kScalar));
      const Bytes want = Utf16LeAsUtf8(text, piece);
      ASSERT_TRUE(ForceBase64Kernel(GetParam()));
      ASSERT_EQ(Utf16LeAsUtf8(text, piece), want) << "seed " << seed << ", pieces of " << piece;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DecodeKernelTest, ::testing::ValuesIn(kEveryKernel), KernelName);

TEST(DecodeKernels, UnforcedTheFastestSupportedRuns) {
  ASSERT_TRUE(ForceBase64Kernel(Base64Kernel::kAuto));
  EXPECT_EQ(ActiveBase64Kernel(), SupportedKernels().back());
}

size_t Find(const Bytes& haystack, const Bytes& needle) {
  return FindBytes(AsBytes(haystack), AsBytes(needle));
}

size_t Expected(const Bytes& haystack, const Bytes& needle) {
  if (needle.empty()) return kNotFound;
  const size_t at = haystack.find(needle);
  return at == Bytes::npos ? kNotFound : at;
}

// Each of the three bytes alone, at every place of every size up to past
// two 64-byte rounds, in a buffer read from an odd address: the first one
// found, not a later one in the same 16 or 64 bytes, and none past the end.
TEST(FindAnyByte, FirstOfThreeAtEveryPlaceAndSize) {
  std::vector<uint8_t> buffer(200, 'x');
  uint8_t* bytes = buffer.data() + 1;
  for (size_t size = 0; size <= 150; ++size) {
    EXPECT_EQ(FindAnyByte(bytes, size, '<', '&', '>'), size) << size;
    for (size_t at = 0; at < size; ++at) {
      for (uint8_t b : {'<', '&', '>'}) {
        if (at + 1 < size) bytes[size - 1] = '<';  // a later one
        bytes[at] = b;
        bytes[size] = '&';  // just past the end: never found
        EXPECT_EQ(FindAnyByte(bytes, size, '<', '&', '>'), at) << size << " " << at;
        EXPECT_EQ(FindEitherByte(bytes, size, b, b), at) << size << " " << at;
        std::fill(buffer.begin(), buffer.end(), 'x');
      }
    }
  }
}

TEST(FindBytes, FirstOccurrenceOrNotFound) {
  EXPECT_EQ(Find("xx<a>yy<a>", "<a>"), 2u);
  EXPECT_EQ(Find("<a>", "<a>"), 0u);
  EXPECT_EQ(Find("xx<a", "<a>"), kNotFound);
  EXPECT_EQ(Find("abc", ""), kNotFound);
  EXPECT_EQ(Find("ab", "abc"), kNotFound);
  EXPECT_EQ(Find(Bytes("a\0b\0c", 5), Bytes("\0c", 2)), 3u);
  // At every offset within and past the 64-byte steps, and at the very end.
  for (size_t at = 0; at < 200; ++at) {
    const Bytes text = Bytes(at, '<') + "</data>" + Bytes(at % 3, '>');
    ASSERT_EQ(Find(text, "</data>"), at) << at;
    ASSERT_EQ(Find(text.substr(0, at + 6), "</data>"), kNotFound) << at;
  }
}

TEST(FindBytes, MatchesPlainSearchOnRandomTextOfFewLetters) {
  for (uint32_t seed = 0; seed < 400; ++seed) {
    const Bytes noise = RandomBytes(seed, 600 + seed);
    Bytes text, needle;
    for (size_t i = 0; i < noise.size(); ++i) text += "ab<"[static_cast<unsigned char>(noise[i]) % 3];
    const size_t from = seed % 500, length = 1 + seed % 9;
    needle = seed % 2 ? text.substr(from, length) : Bytes(length, 'a') + "b";
    ASSERT_EQ(Find(text, needle), Expected(text, needle)) << "seed " << seed;
  }
}

// Text that matches the needle's first and last bytes everywhere and its
// middle almost everywhere: the search turns linear part way and must still
// find the same first occurrence.
TEST(FindBytes, SameResultWhereCandidateChecksWouldBeQuadratic) {
  const Bytes needle = Bytes(150, 'a') + "b" + Bytes(49, 'a');
  for (size_t at : {size_t(0), size_t(5000), size_t(40000), size_t(99799)}) {
    Bytes text(100000, 'a');
    text.replace(at, needle.size(), needle);
    ASSERT_EQ(Find(text, needle), at);
    text[at + 150] = 'a';
    ASSERT_EQ(Find(text, needle), kNotFound);
  }
  const Bytes many(100000, '<');
  EXPECT_EQ(Find(many, "<" + Bytes(198, '<') + ">"), kNotFound);
  EXPECT_EQ(Find(many + ">", "<" + Bytes(198, '<') + ">"), many.size() - 199);
}

// On text that matches the needle's first and last bytes everywhere the
// comparisons use up their budget a few dozen places in, and the linear search
// takes over at the place after the last candidate compared: a needle starting
// just there is found, whichever place it is. The long text reaches that place
// in the vector filter's 64-place steps, the short one (fewer than 64 places)
// in the byte-by-byte filter after them.
TEST(FindBytes, LinearSearchGoesOnFromTheNextPlace) {
  const Bytes needle = Bytes(150, 'a') + "b" + Bytes(49, 'a');
  for (size_t length : {needle.size() + 60, size_t(1000)}) {
    for (size_t at = 0; at + needle.size() <= length && at < 300; ++at) {
      Bytes text(length, 'a');
      text.replace(at, needle.size(), needle);
      ASSERT_EQ(Find(text, needle), at) << "text of " << length;
    }
  }
}

// The linear search on its own, which the filter reaches only on long
// adversarial text: needles with a long period or none, runs that almost
// match (aaa...ab), and texts of few letters, at every place.
TEST(FindBytes, TwoWayMatchesPlainSearch) {
  std::vector<Bytes> needles = {"a",
                                "ab",
                                "aab",
                                "aaab",
                                "abab",
                                "ababa",
                                "abaab",
                                "abcabcab",
                                "<a>",
                                "</data>",
                                "ba",
                                "bba",
                                "aabaa",
                                "abba",
                                "baaa",
                                Bytes(40, 'a') + "b",
                                "b" + Bytes(40, 'a'),
                                "zyx",
                                "zzy",
                                "yzz",
                                Bytes("\0\xFF\0", 3)};
  for (uint32_t seed = 0; seed < 200; ++seed) {
    const Bytes noise = RandomBytes(seed + 1000, 1 + seed % 12);
    Bytes needle;
    for (char c : noise) needle += "ab"[static_cast<unsigned char>(c) % 2];
    needles.push_back(needle);
  }
  for (uint32_t seed = 0; seed < 60; ++seed) {
    const Bytes noise = RandomBytes(seed, 300 + seed * 7);
    Bytes text;
    for (char c : noise) text += "aab"[static_cast<unsigned char>(c) % 3];
    const Bytes texts[] = {text, Bytes(200, 'a') + "b", Bytes(100, 'a') + Bytes(40, 'a') + "b" + "aa"};
    for (const Bytes& t : texts) {
      for (const Bytes& needle : needles) {
        ASSERT_EQ(FindBytesTwoWay(AsBytes(t), AsBytes(needle)), Expected(t, needle))
            << "seed " << seed << ", needle \"" << needle << "\"";
      }
    }
  }
  EXPECT_EQ(FindBytesTwoWay(AsBytes("abc"), AsBytes("")), kNotFound);
  EXPECT_EQ(FindBytesTwoWay(AsBytes("ab"), AsBytes("abc")), kNotFound);
}

// The strip finds the cut's UTF-8 offsets in a UTF-16 text by walking it:
// the walk must count what Utf16ToUtf8 and Utf16Finish write for the same
// bytes, lone surrogates and an odd last byte included, however the text is
// cut into pieces, and must stop at a character's start.
TEST(Utf16WalkTo, CountsWhatTheTranscoderWritesPieceByPiece) {
  const uint16_t units[] = {0x41, 0x3C, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xD800, 0xDC00, 0xDBFF};
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    const bool big = round % 2 == 1;
    const TextEncoding encoding = big ? TextEncoding::kUtf16Be : TextEncoding::kUtf16Le;
    std::vector<uint8_t> text;
    const size_t count = random() % 12;
    for (size_t i = 0; i < count; ++i) {
      const uint16_t u = units[random() % (sizeof units / sizeof units[0])];
      text.push_back(static_cast<uint8_t>(big ? u >> 8 : u));
      text.push_back(static_cast<uint8_t>(big ? u : u >> 8));
    }
    if (random() % 3 == 0) text.push_back(0x41);
    Utf16Reader reader;
    Utf16ReaderInit(reader, encoding);
    std::vector<uint8_t> utf8(3 * text.size() + 8);
    size_t written = Utf16ToUtf8(reader, text.data(), text.size(), utf8.data());
    written += Utf16Finish(reader, utf8.data() + written);
    // Walked in pieces of a random size, what a piece leaves waits for the next.
    uint64_t at = 0;
    size_t from = 0, end = 0;
    while (from < text.size()) {
      end = std::min(text.size(), end + 1 + random() % 5);
      from += Utf16WalkTo(encoding, text.data() + from, end - from, end == text.size(), ~uint64_t(0), at);
      ASSERT_LE(end - from, 3u) << round << ": at most a pair's high half and an odd byte wait";
    }
    EXPECT_EQ(at, written) << round;
    // With a limit on an ASCII character's start, the walk stops right there.
    for (size_t i = 0; i < written; ++i) {
      if (utf8[i] != 0x41 && utf8[i] != 0x3C) continue;
      uint64_t stop = 0;
      const size_t walked = Utf16WalkTo(encoding, text.data(), text.size(), true, i, stop);
      EXPECT_EQ(stop, i) << round;
      Utf16ReaderInit(reader, encoding);
      std::vector<uint8_t> head(3 * walked + 8);
      size_t headSize = Utf16ToUtf8(reader, text.data(), walked, head.data());
      headSize += Utf16Finish(reader, head.data() + headSize);
      EXPECT_EQ(headSize, i) << round << " the bytes walked give the UTF-8 before the limit";
    }
  }
}

}  // namespace
}  // namespace oxtarn::test
