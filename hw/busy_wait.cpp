// Busy waits: real counted loops that the optimiser cannot remove.
#include "hw/busy_wait.hpp"

#include <algorithm>

namespace skyfon::busy {

namespace {
Observer* gObserver = nullptr;
}

namespace {

// The loops themselves, shared by Spin and SpinCountingSteps so that what is counted is exactly
// what the programs spin. onStep is empty in Spin and vanishes from its code.
template <class OnStep>
void Loop(Kind kind, std::uint32_t count, OnStep onStep) {
  if (kind == Kind::BitDelay) {
    // volatile keeps every step: the counter is stored and reloaded on each pass.
    volatile double counter = 0.0;
    const double target = static_cast<double>(count);
    while (counter != target) {
      counter = counter + 1.0;
      onStep();
    }
  } else {
    volatile std::uint32_t left = count;
    while (left != 0) {
      left = left - 1;
      onStep();
    }
  }
}

}  // namespace

void Spin(Kind kind, std::uint32_t count) {
  Loop(kind, count, [] {});
}

std::chrono::nanoseconds Quickest(unsigned samples,
                                  const std::function<std::chrono::nanoseconds()>& measure) {
  std::chrono::nanoseconds best = measure();
  for (unsigned k = 1; k < samples; ++k) best = std::min(best, measure());
  return best;
}

std::chrono::nanoseconds QuietSpinTime(Kind kind, std::uint32_t count, unsigned samples) {
  return Quickest(samples, [kind, count] {
    const auto begin = std::chrono::steady_clock::now();
    Spin(kind, count);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                begin);
  });
}

std::uint64_t SpinCountingSteps(Kind kind, std::uint32_t count) {
  std::uint64_t steps = 0;
  Loop(kind, count, [&steps] { ++steps; });
  return steps;
}

void Wait(Kind kind, std::uint32_t count) {
  if (gObserver != nullptr) {
    gObserver->OnBusyWait(kind, count);
    return;
  }
  Spin(kind, count);
}

Observer* SetObserver(Observer* observer) {
  Observer* previous = gObserver;
  gObserver = observer;
  return previous;
}

CountingObserver::CountingObserver() : previous_(SetObserver(this)) {}

CountingObserver::~CountingObserver() { SetObserver(previous_); }

void CountingObserver::OnBusyWait(Kind kind, std::uint32_t count) {
  if (kind == Kind::BitDelay) {
    ++bitDelays_;
    bitSteps_ += count;
  } else {
    ++countDowns_;
    countSteps_ += count;
  }
}

}  // namespace skyfon::busy
