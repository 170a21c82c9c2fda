// SHA-256 against the published FIPS 180-4 examples and known answers at the
// padding's boundaries, in every split of the input, with each kernel forced
// in turn; each vector kernel against the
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

// Messages of the bytes 0, 1, 2, ... at the lengths where the padding
// changes shape: the length field fits after the message in its last block
// (up to 55 bytes), or needs a block of its own (56 to 63), or the message
// fills its blocks exactly (64). The digests are not the code's own: they
// were computed with coreutils' sha256sum and checked with `openssl dgst
// -sha256`, e.g. python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(55)))' | sha256sum
TEST_P(Sha256KernelTest, PaddingBoundaries) {
  struct Case {
    size_t size;
    const char* digest;
  };
  const Case cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {1, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
      {55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
      {56, "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
      {57, "2fe741af801cc238602ac0ec6a7b0c3a8a87c7fc7d7f02a3fe03d1c12eac4d8f"},
      {63, "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
      {64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
      {65, "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
      {119, "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
      {120, "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
      {127, "92ca0fa6651ee2f97b884b7246a562fa71250fedefe5ebf270d31c546bfea976"},
      {128, "471fb943aa23c511f6f72f8d1652d9c880cfa392ad80503120547703e56a2be5"},
  };
  for (const Case& c : cases) {
    Bytes message(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) message[i] = static_cast<char>(i);
    EXPECT_EQ(Digest(message), c.digest) << c.size << " bytes";
    EXPECT_EQ(DigestInPieces(message, [] { return size_t{1}; }), c.digest) << c.size << " bytes, one by one";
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
