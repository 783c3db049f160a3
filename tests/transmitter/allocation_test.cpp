// Card operations allocate nothing: not per bit, not per byte, not for a long RDS text. The
// global allocation functions of this test program count while a test asks them to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "tests/transmitter/card_fixture.hpp"

namespace {
bool gCounting = false;
std::size_t gAllocations = 0;
}  // namespace

// Kept out of line so that the compiler never pairs a new-expression with the free() inside.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace skyfon::testing_support {
namespace {

// With the AUX registers in memory space, writes are plain stores and the simulated card
// does no bookkeeping of its own, so any allocation counted is the program's.
class Allocations : public CardTest {
 protected:
  Allocations() : CardTest("mem") {}
  template <typename F>
  std::size_t Count(F&& operation) {
    gAllocations = 0;
    gCounting = true;
    operation();
    gCounting = false;
    return gAllocations;
  }
};

TEST_F(Allocations, NoCardOperationAllocates) {
  ASSERT_TRUE(card_.Open()) << card_.LastError();
  EXPECT_EQ(Count([&] { card_.SetFrequency(100000, 7); }), 0u);
  EXPECT_EQ(Count([&] { card_.PowerOn(); }), 0u);
  EXPECT_EQ(Count([&] { card_.PowerOff(); }), 0u);
  EXPECT_EQ(Count([&] { card_.Stereo(); }), 0u);
  EXPECT_EQ(Count([&] { card_.Mono(); }), 0u);
#if SKYFON_PROFILE == 2005
  EXPECT_EQ(Count([] { I2C::WriteRdsMemory(1, 31, 0x41); }), 0u);
#else
  const std::string text(20000, '\xE9');
  EXPECT_EQ(Count([&] { I2C::SendRdsCommand(text, text); }), 0u);
  EXPECT_EQ(Units(), 221u + 225u + 225u + 178u + 44u * 40000u);
#endif
}

}  // namespace
}  // namespace skyfon::testing_support
