// Blocks whose address fits a record's 32-bit pointer word.
#include "hw/addr32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace skyfon::addr32 {
namespace {

TEST(Addr32, BlocksAreZeroedReachableAndRoundTripThroughAWord) {
  const std::size_t before = LiveBlocks();
  std::vector<void*> blocks;
  for (std::size_t bytes : {std::size_t{1}, std::size_t{4}, std::size_t{1000}, std::size_t{5000},
                            std::size_t{1} << 20}) {
    SCOPED_TRACE(bytes);
    void* block = Allocate(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(Reachable(block, bytes));
    const auto* b = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(b[i], 0) << i;
    const std::uint32_t word = ToWord(block);
    EXPECT_NE(word, 0u);
    EXPECT_EQ(FromWord(word), block);
    EXPECT_EQ(std::uint64_t{word}, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)));
    EXPECT_TRUE(IsLiveBlock(word, bytes));
    blocks.push_back(block);
  }
  EXPECT_EQ(LiveBlocks(), before + blocks.size());
  for (void* block : blocks) Free(block);
  EXPECT_EQ(LiveBlocks(), before);
}

TEST(Addr32, LiveBlockCheckCoversExactlyTheBlock) {
  void* block = Allocate(64);
  ASSERT_NE(block, nullptr);
  const std::uint32_t word = ToWord(block);
  EXPECT_TRUE(IsLiveBlock(word, 1));
  EXPECT_TRUE(IsLiveBlock(word + 60, 4));
  EXPECT_FALSE(IsLiveBlock(word + 61, 4)) << "the extent asked for, not the page it sits in";
  EXPECT_FALSE(IsLiveBlock(word - 1, 1));
  EXPECT_FALSE(IsLiveBlock(0, 1));
  Free(block);
  EXPECT_FALSE(IsLiveBlock(word, 1)) << "a freed block is no target any more";
}

TEST(Addr32, AddressesBeyondFourGibibytesGiveNoWord) {
  const auto edge = reinterpret_cast<const void*>(std::uintptr_t{0xFFFFFFF0u});
  EXPECT_TRUE(Reachable(edge, 16));
  // A range that starts below the limit but runs past it is not reachable.
  EXPECT_FALSE(Reachable(edge, 17));
  if constexpr (sizeof(void*) > 4) {
    const auto high = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x100001000ull));
    EXPECT_FALSE(Reachable(high, 1));
    EXPECT_EQ(ToWord(high), 0u);
#if !defined(_WIN32)
    // A stack address of a 64-bit Linux process lies far above the limit. (A 64-bit Windows
    // process keeps its first thread's stack low.)
    int onStack = 0;
    EXPECT_FALSE(Reachable(&onStack, sizeof onStack));
#endif
  }
}

TEST(Addr32, FreeingSomethingElseIsHarmless) {
  const std::size_t before = LiveBlocks();
  int local = 0;
  Free(&local);
  Free(nullptr);
  EXPECT_EQ(LiveBlocks(), before);
}

}  // namespace
}  // namespace skyfon::addr32
