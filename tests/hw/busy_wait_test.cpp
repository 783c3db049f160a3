// The busy-wait primitive: observed waits are counted, not spun; unobserved waits really spin.
#include "hw/busy_wait.hpp"

#include "hw/build_profile.hpp"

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

// The loop the programs spin makes exactly one pass per step: the build's bit delay, the RDS
// pause, one step and none.
TEST(BusyWait, SpunLoopRunsExactlyTheCountOfSteps) {
  struct Case {
    Kind kind;
    std::uint32_t count;
  } const cases[] = {{Kind::BitDelay, BuildProfile.BitDelayCount},
                     {Kind::CountDown, BuildProfile.RdsPauseCount},
                     {Kind::BitDelay, 1},
                     {Kind::CountDown, 1},
                     {Kind::BitDelay, 0},
                     {Kind::CountDown, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(SpinCountingSteps(c.kind, c.count), c.count);
  }
}

}  // namespace
}  // namespace skyfon::busy
