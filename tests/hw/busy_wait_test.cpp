// The busy-wait primitive: observed waits are counted, not spun; unobserved waits really spin.
#include "hw/busy_wait.hpp"

#include "hw/build_profile.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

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

// A measurement that the scheduler interrupted (a busy machine) is longer than the others; the
// pause of the live radiotext is scaled from it 128 times, so it must not count, wherever it
// falls among the samples.
TEST(BusyWait, AnInterruptedSampleNeverCounts) {
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  struct Case {
    std::vector<nanoseconds> samples;
    nanoseconds want;
  } const cases[] = {
      {{microseconds(15000), microseconds(90), microseconds(91)}, microseconds(90)},
      {{microseconds(90), microseconds(91), microseconds(15000)}, microseconds(90)},
      {{microseconds(92), microseconds(15000), microseconds(90)}, microseconds(90)},
      {{microseconds(90)}, microseconds(90)},
  };
  for (const Case& c : cases) {
    std::size_t taken = 0;
    const nanoseconds got = Quickest(static_cast<unsigned>(c.samples.size()),
                                     [&] { return c.samples.at(taken++); });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(taken, c.samples.size());
  }
  // Zero samples still measure once.
  std::size_t taken = 0;
  EXPECT_EQ(Quickest(0, [&] { return nanoseconds(++taken); }), nanoseconds(1));
  // The real spin is measured.
  EXPECT_GT(QuietSpinTime(Kind::CountDown, 100000, 3), nanoseconds(0));
}

}  // namespace
}  // namespace skyfon::busy
