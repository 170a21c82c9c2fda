// The DLL's own memory routines (src/plugin/dll/runtime.cpp), built here under
// other names so that they sit beside the C library's, held to plain loops:
// every size from 0 to 300 at several alignments, and moves that overlap in
// either direction, with the bytes around the destination left as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#define memcpy RuntimeMemcpy
#define memmove RuntimeMemmove
#define memset RuntimeMemset
#define memcmp RuntimeMemcmp
#include "plugin/dll/runtime.cpp"
#undef memcpy
#undef memmove
#undef memset
#undef memcmp

namespace {

constexpr size_t kMaxSize = 300;
constexpr size_t kArena = 2 * kMaxSize + 64;

std::vector<uint8_t> Pattern(size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + seed * 17 + 1);
  return bytes;
}

// What a move of `size` bytes from `from` to `to` inside `arena` must leave.
std::vector<uint8_t> Moved(std::vector<uint8_t> arena, size_t to, size_t from, size_t size) {
  const std::vector<uint8_t> taken(arena.begin() + static_cast<ptrdiff_t>(from),
                                   arena.begin() + static_cast<ptrdiff_t>(from + size));
  for (size_t i = 0; i < size; ++i) arena[to + i] = taken[i];
  return arena;
}

TEST(RuntimeTest, CopyAndFillEverySizeAtEveryAlignment) {
  for (size_t size = 0; size <= kMaxSize; ++size) {
    for (size_t align = 0; align < 8; ++align) {
      const std::vector<uint8_t> source = Pattern(size + 8, static_cast<unsigned>(size));
      std::vector<uint8_t> arena = Pattern(kArena, 7);
      std::vector<uint8_t> expected = arena;
      for (size_t i = 0; i < size; ++i) expected[16 + align + i] = source[align + i];
      EXPECT_EQ(RuntimeMemcpy(arena.data() + 16 + align, source.data() + align, size),
                arena.data() + 16 + align);
      ASSERT_EQ(arena, expected) << "memcpy of " << size << " at " << align;

      for (size_t i = 0; i < size; ++i) expected[16 + align + i] = 0xA5;
      EXPECT_EQ(RuntimeMemset(arena.data() + 16 + align, 0x1A5, size), arena.data() + 16 + align);
      ASSERT_EQ(arena, expected) << "memset of " << size << " at " << align;
    }
  }
}

// Every size, every distance up to 40 either way and a few longer ones, the
// overlapping moves among them.
TEST(RuntimeTest, MoveEverySizeAndOverlapBothWays) {
  const std::vector<uint8_t> start = Pattern(kArena, 3);
  const size_t base = kMaxSize / 2 + 8;
  for (size_t size = 0; size <= kMaxSize; ++size) {
    for (long distance = -40; distance <= 40; ++distance) {
      for (long shift : {0L, 1L, 2L}) {
        // Past 40 in steps, up to past the size itself.
        const long by = distance + (distance < 0 ? -1 : 1) * shift * 61;
        if (static_cast<long>(base) + by < 0) continue;
        const size_t from = base, to = static_cast<size_t>(static_cast<long>(base) + by);
        if (to + size > kArena || from + size > kArena) continue;
        std::vector<uint8_t> arena = start;
        EXPECT_EQ(RuntimeMemmove(arena.data() + to, arena.data() + from, size), arena.data() + to);
        ASSERT_EQ(arena, Moved(start, to, from, size)) << "memmove of " << size << " by " << by;
      }
    }
  }
}

TEST(RuntimeTest, CompareOrdersByTheFirstDifferentByteUnsigned) {
  const uint8_t a[] = {1, 2, 3, 0x80};
  const uint8_t b[] = {1, 2, 3, 0x7F};
  EXPECT_EQ(RuntimeMemcmp(a, b, 0), 0);
  EXPECT_EQ(RuntimeMemcmp(a, b, 3), 0);
  EXPECT_GT(RuntimeMemcmp(a, b, 4), 0);
  EXPECT_LT(RuntimeMemcmp(b, a, 4), 0);
}

}  // namespace
