// The one busy-wait primitive behind all timing of the card: the I2C bit delay and the pauses of
// the RDS update. The programs always spin; a test may install an observer that is told of each
// wait instead, so that delay units can be counted without spending the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace skyfon::busy {

enum class Kind {
  BitDelay,  // a double counter from 0.0 up to the count, one step at a time
  CountDown  // an integer counted down from the count to zero
};

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void OnBusyWait(Kind kind, std::uint32_t count) = 0;
};

// Runs the wait: spins all its steps, or reports it to the installed observer and returns.
void Wait(Kind kind, std::uint32_t count);

// Spins all steps regardless of any observer (benchmarks measure this).
void Spin(Kind kind, std::uint32_t count);

// How long `count` steps of `kind` take on this machine, spun `samples` times (at least once):
// the quickest. A sample during which the scheduler set the thread aside (a busy machine) only
// ever comes out longer, so one such sample cannot inflate the result.
std::chrono::nanoseconds QuietSpinTime(Kind kind, std::uint32_t count, unsigned samples);

// The quickest of `samples` (at least one) measurements taken by `measure`. QuietSpinTime's rule,
// open to a test that hands it measurements of its own.
std::chrono::nanoseconds Quickest(unsigned samples,
                                  const std::function<std::chrono::nanoseconds()>& measure);

// Spins the same loop as Spin and returns how many passes it made. Test support: proves that the
// spun loop runs exactly the count of steps that the observed waits report.
std::uint64_t SpinCountingSteps(Kind kind, std::uint32_t count);

// Installs an observer (nullptr: spin again). Returns the previous one. Test support only.
Observer* SetObserver(Observer* observer);

// Counts waits while it lives; restores the previous observer on destruction.
class CountingObserver : public Observer {
 public:
  CountingObserver();
  ~CountingObserver() override;
  CountingObserver(const CountingObserver&) = delete;
  CountingObserver& operator=(const CountingObserver&) = delete;

  void OnBusyWait(Kind kind, std::uint32_t count) override;

  std::uint64_t waits(Kind kind) const { return kind == Kind::BitDelay ? bitDelays_ : countDowns_; }
  std::uint64_t steps(Kind kind) const { return kind == Kind::BitDelay ? bitSteps_ : countSteps_; }
  void reset() { bitDelays_ = countDowns_ = bitSteps_ = countSteps_ = 0; }

 private:
  Observer* previous_;
  std::uint64_t bitDelays_ = 0, countDowns_ = 0, bitSteps_ = 0, countSteps_ = 0;
};

}  // namespace skyfon::busy
