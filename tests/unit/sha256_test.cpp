// SHA-256 against the published FIPS 180-4 examples, in every split of the
// input, with each kernel forced in turn; each vector kernel against the
// portable code on random inputs; the hex digest reader and writer in each
// character type; and natively a comparison with OpenSSL on random inputs.
#include "text/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

#if defined(OXTARN_TEST_OPENSSL)
#include <openssl/evp.h>
#endif

namespace oxtarn::test {
namespace {

const Bytes kMessage896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqr"
    "stnopqrstu";
const char* kDigest896 = "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1";

std::string ToHex(const uint8_t digest[kSha256Size]) {
  char text[2 * kSha256Size];
  FormatSha256Hex(digest, text);
  return std::string(text, sizeof text);
}

// The digest of `message` fed in pieces of the sizes `pieceSize` gives in turn.
template <typename PieceSize>
std::string DigestInPieces(const Bytes& message, PieceSize pieceSize) {
  Sha256 sha;
  Sha256Init(sha);
  const auto* data = reinterpret_cast<const uint8_t*>(message.data());
  for (size_t at = 0; at < message.size();) {
    const size_t n = std::min(pieceSize(), message.size() - at);
    Sha256Update(sha, data + at, n);
    at += n;
  }
  uint8_t digest[kSha256Size];
  Sha256Final(sha, digest);
  return ToHex(digest);
}

std::string Digest(const Bytes& message) {
  Sha256 sha;
  Sha256Init(sha);
  Sha256Update(sha, reinterpret_cast<const uint8_t*>(message.data()), message.size());
  uint8_t digest[kSha256Size];
  Sha256Final(sha, digest);
  return ToHex(digest);
}

// A suite run once for each SHA-256 kernel, named after it, with that kernel
// forced; a kernel this build or CPU lacks shows as skipped, with the reason.
class Sha256KernelTest : public ::testing::TestWithParam<Sha256Kernel> {
 protected:
  void SetUp() override {
    if (!IsSha256KernelSupported(GetParam())) {
      GTEST_SKIP() << Sha256KernelName(GetParam()) << ": not in this build, or this CPU lacks it";
    }
    ASSERT_TRUE(ForceSha256Kernel(GetParam()));
  }
  void TearDown() override { ForceSha256Kernel(Sha256Kernel::kAuto); }
};

std::string Sha256KernelTestName(const ::testing::TestParamInfo<Sha256Kernel>& p) {
  std::string name = Sha256KernelName(p.param);
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
}

TEST_P(Sha256KernelTest, ForcedItIsWhatRuns) { EXPECT_EQ(ActiveSha256Kernel(), GetParam()); }

TEST_P(Sha256KernelTest, PublishedExamples) {
  struct Case {
    const char* name;
    Bytes message;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits", kMessage896, kDigest896},
      {"a million a", Bytes(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Digest(c.message), c.digest) << c.name;
  }
}

TEST_P(Sha256KernelTest, AnySplitGivesTheSameDigest) {
  for (size_t split = 0; split <= kMessage896.size(); ++split) {
    Sha256 sha;
    Sha256Init(sha);
    const auto* data = reinterpret_cast<const uint8_t*>(kMessage896.data());
    Sha256Update(sha, data, split);
    Sha256Update(sha, data + split, kMessage896.size() - split);
    uint8_t digest[kSha256Size];
    Sha256Final(sha, digest);
    EXPECT_EQ(ToHex(digest), kDigest896) << "split at " << split;
  }
  EXPECT_EQ(DigestInPieces(kMessage896, [] { return size_t{1}; }), kDigest896) << "byte by byte";
  // Pieces of 1 to 200 bytes in turn: partial blocks topped up, whole blocks
  // taken straight, across a long message.
  size_t next = 0;
  EXPECT_EQ(DigestInPieces(Bytes(1000000, 'a'), [&next] { return next++ % 200 + 1; }),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256KernelTest, EmptyUpdatesChangeNothing) {
  Sha256 sha{};
  Sha256Init(sha);
  Sha256Update(sha, nullptr, 0);
  Sha256Update(sha, reinterpret_cast<const uint8_t*>("abc"), 3);
  Sha256Update(sha, nullptr, 0);
  uint8_t digest[kSha256Size];
  Sha256Final(sha, digest);
  EXPECT_EQ(ToHex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The length in the last block carries the count's high word: as if 5 GiB
// had gone before "abc" and left the initial state (OpenSSL's digest of the
// same, with its bit count set to 0xA'0000'0000).
TEST_P(Sha256KernelTest, LengthPastFourGibibytes) {
  Sha256 sha;
  Sha256Init(sha);
  sha.bitCount = uint64_t{5} << 33;
  Sha256Update(sha, reinterpret_cast<const uint8_t*>("abc"), 3);
  uint8_t digest[kSha256Size];
  Sha256Final(sha, digest);
  EXPECT_EQ(ToHex(digest), "2ea330d75c70d61283b85173b5653c2eca0a97f2eb91b8b18035ed41995916a0");
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha256KernelTest,
                         ::testing::Values(Sha256Kernel::kPortable, Sha256Kernel::kShaNi),
                         Sha256KernelTestName);

// Each vector kernel gives the portable code's digest on random messages of
// every length up to a few blocks and some far longer, fed in random pieces
// (many blocks in one call, and blocks topped up from the partial one).
class Sha256AgainstPortable : public Sha256KernelTest {};

TEST_P(Sha256AgainstPortable, RandomMessages) {
  Random random = Random::FromState(0x13198A2E03707344ull);
  for (uint32_t i = 0; i < 300; ++i) {
    const size_t size = i < 200 ? i : random.Below(100000);
    const Bytes message = RandomBytes(i, size);
    const size_t largest = random.Below(5000) + 1;
    auto piece = [&random, largest] { return random.Below(largest) + 1; };
    const Random replay = random;
    ASSERT_TRUE(ForceSha256Kernel(Sha256Kernel::kPortable));
    const std::string expected = DigestInPieces(message, piece);
    random = replay;
    ASSERT_TRUE(ForceSha256Kernel(GetParam()));
    EXPECT_EQ(DigestInPieces(message, piece), expected) << "length " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(VectorKernels, Sha256AgainstPortable, ::testing::Values(Sha256Kernel::kShaNi),
                         Sha256KernelTestName);

template <typename Char>
class Sha256Hex : public ::testing::Test {};
using CharTypes = ::testing::Types<char, char16_t, wchar_t>;
TYPED_TEST_SUITE(Sha256Hex, CharTypes);

template <typename Char>
std::basic_string<Char> Widen(const std::string& ascii) {
  return std::basic_string<Char>(ascii.begin(), ascii.end());
}

template <typename Char>
bool Parse(const std::basic_string<Char>& text, uint8_t digest[kSha256Size]) {
  return ParseSha256Hex(View<Char>(text.data(), text.size()), digest);
}

TYPED_TEST(Sha256Hex, ReadsEitherCaseAndWritesLowerCase) {
  using Char = TypeParam;
  const std::string lower = "00ff10a9bcdef0123456789abcdef0123456789abcdef0123456789abcdef01f";
  std::string mixed = lower;
  for (size_t i = 0; i < mixed.size(); i += 3) mixed[i] = static_cast<char>(std::toupper(mixed[i]));
  for (const std::string& text : {lower, mixed}) {
    uint8_t digest[kSha256Size] = {};
    ASSERT_TRUE(Parse(Widen<Char>(text), digest)) << text;
    EXPECT_EQ(digest[0], 0x00);
    EXPECT_EQ(digest[1], 0xff);
    EXPECT_EQ(digest[4], 0xbc);
    EXPECT_EQ(digest[31], 0x1f);
    Char out[2 * kSha256Size];
    FormatSha256Hex(digest, out);
    EXPECT_EQ(std::basic_string<Char>(out, 2 * kSha256Size), Widen<Char>(lower));
  }
}

TYPED_TEST(Sha256Hex, RejectsAnythingButSixtyFourDigits) {
  using Char = TypeParam;
  const std::basic_string<Char> good =
      Widen<Char>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::vector<std::basic_string<Char>> bad = {
      {}, good.substr(0, 63), good + Char('0'), Char(' ') + good.substr(1), good.substr(0, 63) + Char('\0'),
  };
  // Neighbours of the digit ranges, and wide characters whose low byte is a
  // digit, at the first, a middle and the last place.
  std::vector<Char> strangers = {Char('/'), Char(':'), Char('@'), Char('G'), Char('`'), Char('g')};
  if (sizeof(Char) > 1) strangers.push_back(static_cast<Char>(0x130));   // low byte '0'
  if (sizeof(Char) > 1) strangers.push_back(static_cast<Char>(0xFF61));  // low byte 'a'
  for (Char stranger : strangers) {
    for (size_t at : {size_t{0}, size_t{31}, size_t{63}}) {
      std::basic_string<Char> text = good;
      text[at] = stranger;
      bad.push_back(text);
    }
  }
  for (const auto& text : bad) {
    uint8_t digest[kSha256Size];
    for (uint8_t& b : digest) b = 0x5a;
    EXPECT_FALSE(Parse(text, digest)) << "case " << (&text - bad.data());
    for (uint8_t b : digest) ASSERT_EQ(b, 0x5a) << "digest touched, case " << (&text - bad.data());
  }
}

#if defined(OXTARN_TEST_OPENSSL)
// Random messages of every length up to a few blocks and some far longer, fed
// in random pieces, give OpenSSL's digest.
TEST(Sha256, MatchesOpenSsl) {
  Random random = Random::FromState(0x243F6A8885A308D3ull);
  auto next = [&random] { return random.Next64(); };
  for (uint32_t i = 0; i < 400; ++i) {
    const size_t size = i < 300 ? i : next() % 20000;
    const Bytes message = RandomBytes(i, size);
    uint8_t expected[kSha256Size];
    unsigned int expectedSize = 0;
    ASSERT_EQ(EVP_Digest(message.data(), message.size(), expected, &expectedSize, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(expectedSize, kSha256Size);
    const size_t largest = next() % 150 + 1;
    EXPECT_EQ(DigestInPieces(message, [&] { return next() % largest + 1; }), ToHex(expected))
        << "length " << size;
  }
}
#endif

}  // namespace
}  // namespace oxtarn::test
