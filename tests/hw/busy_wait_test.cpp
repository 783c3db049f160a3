// The busy-wait primitive: observed waits are counted, not spun; unobserved waits really spin.
#include "hw/busy_wait.hpp"

#include <gtest/gtest.h>

namespace skyfon::busy {
namespace {

TEST(BusyWait, ObserverCountsWaitsAndStepsInsteadOfSpinning) {
  CountingObserver observer;
  Wait(Kind::BitDelay, 30000);
  Wait(Kind::BitDelay, 30000);
  Wait(Kind::CountDown, 20000000);
  EXPECT_EQ(observer.waits(Kind::BitDelay), 2u);
  EXPECT_EQ(observer.steps(Kind::BitDelay), 60000u);
  EXPECT_EQ(observer.waits(Kind::CountDown), 1u);
  EXPECT_EQ(observer.steps(Kind::CountDown), 20000000u);
}

TEST(BusyWait, ObserversNestAndRestore) {
  CountingObserver outer;
  {
    CountingObserver inner;
    Wait(Kind::BitDelay, 1);
    EXPECT_EQ(inner.waits(Kind::BitDelay), 1u);
  }
  Wait(Kind::BitDelay, 1);
  EXPECT_EQ(outer.waits(Kind::BitDelay), 1u);
}

TEST(BusyWait, SpinRunsToTheEndForEveryKindAndZero) {
  // Spinning must terminate for the counts the card uses and for zero.
  for (std::uint32_t count : {0u, 1u, 20000u, 30000u}) {
    Spin(Kind::BitDelay, count);
    Spin(Kind::CountDown, count);
  }
  SUCCEED();
}

}  // namespace
}  // namespace skyfon::busy
