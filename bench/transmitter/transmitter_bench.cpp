// What the transmitter costs beyond its mandated busy waits, and how long those waits are on
// this machine. Built once per card generation; each program measures its own build.
//
// Figures (see bench/README.md, section "Transmitter"):
// - BM_SetFrequencyOverhead: SetFrequency with its delays spun, against its 221 delay units
//   spun alone, interleaved in the same run; counters overhead_ratio (total against total) and
//   median_ratio (median of the per-iteration ratios), goal <= 1.01.
// - BM_CardOperation: each card operation with the busy waits observed instead of spun: the
//   code's own time per operation.
// - BM_BitDelayUnit, BM_RdsPause: one delay unit and one pause of the RDS update, spun.
// - BM_RdsUpdateSequence: the build's whole Update RDS sequence run through the link with the
//   waits observed (counting its units and pauses), and its duration computed from the measured
//   unit and pause: counter sequence_s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "hw/build_profile.hpp"
#include "hw/busy_wait.hpp"
#include "sim/scenarios.hpp"
#include "sim/sim_driver.hpp"
#include "transmitter/i2c.hpp"
#include "transmitter/skyfon.hpp"
#include "ui/main/rds_sequence.hpp"

namespace {

using namespace skyfon;
using Clock = std::chrono::steady_clock;

// Where the writes go: nowhere (no card open: the code alone), a card whose AUX registers are
// memory (a plain store each, as on a memory-mapped card), or a card in I/O space behind the
// simulated driver (a driver call and the simulated card's bus watcher per write).
enum CardKind : int { kNoCard = 0, kMemoryCard = 1, kIoCard = 2 };

const char* KindName(int kind) {
  switch (kind) {
    case kNoCard: return "no card";
    case kMemoryCard: return "memory card";
    default: return "I/O card (simulated driver)";
  }
}

// One process-like session: module state from the start, the scenario's driver, the card open.
class Session {
 public:
  explicit Session(int kind) {
    I2C::ResetStateForTesting();
    if (kind == kNoCard) return;
    driver_ = std::make_unique<sim::ScopedActiveDriver>(
        sim::MakeScenario(kind == kMemoryCard ? "mem" : "io"));
    card_ = std::make_unique<TSkyfonCard>();
    ok_ = card_->Open();
    error_ = card_->LastError();
  }
  ~Session() {
    card_.reset();
    driver_.reset();
  }
  TSkyfonCard& Card() {
    if (!card_) card_ = std::make_unique<TSkyfonCard>();  // never opened
    return *card_;
  }
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }

 private:
  std::unique_ptr<sim::ScopedActiveDriver> driver_;
  std::unique_ptr<TSkyfonCard> card_;
  bool ok_ = true;
  std::string error_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_SetFrequencyOverhead(benchmark::State& state) {
  Session session(static_cast<int>(state.range(0)));
  if (!session.Ok()) {
    state.SkipWithError(session.Error().c_str());
    return;
  }
  TSkyfonCard& card = session.Card();
  const std::uint32_t count = BuildProfile.BitDelayCount;
  auto operation = [&] {
    const auto t0 = Clock::now();
    card.SetFrequency(100000, 7);
    return Seconds(Clock::now() - t0);
  };
  auto unitsAlone = [&] {
    const auto t0 = Clock::now();
    for (int i = 0; i < 221; ++i) busy::Spin(busy::Kind::BitDelay, count);
    return Seconds(Clock::now() - t0);
  };
  // The two alternate in order, so that a drift of the machine's speed falls on both alike.
  double operationSum = 0, unitsSum = 0;
  std::vector<double> ratios;
  bool operationFirst = true;
  for (auto _ : state) {
    double op = 0, units = 0;
    if (operationFirst) {
      op = operation();
      units = unitsAlone();
    } else {
      units = unitsAlone();
      op = operation();
    }
    operationFirst = !operationFirst;
    operationSum += op;
    unitsSum += units;
    ratios.push_back(op / units);
    state.SetIterationTime(op);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["overhead_ratio"] = operationSum / unitsSum;
  state.counters["median_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  state.counters["units_alone_ms"] = 1e3 * unitsSum / static_cast<double>(state.iterations());
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SetFrequencyOverhead)
    ->Arg(kNoCard)->Arg(kMemoryCard)->Arg(kIoCard)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The card operations, with the busy waits counted instead of spun.
enum Operation : int { kSetFrequency, kPowerOn, kPowerOff, kStereo, kMono, kRdsLink };

void BM_CardOperation(benchmark::State& state) {
  const int op = static_cast<int>(state.range(0));
  Session session(static_cast<int>(state.range(1)));
  if (!session.Ok()) {
    state.SkipWithError(session.Error().c_str());
    return;
  }
  TSkyfonCard& card = session.Card();
  busy::CountingObserver observer;
#if SKYFON_PROFILE != 2005
  const std::string ps = "AIRWAVES";
#endif
  for (auto _ : state) {
    switch (op) {
      case kSetFrequency: card.SetFrequency(100000, 7); break;
      case kPowerOn: card.PowerOn(); break;
      case kPowerOff: card.PowerOff(); break;
      case kStereo: card.Stereo(); break;
      case kMono: card.Mono(); break;
      default:
#if SKYFON_PROFILE == 2005
        I2C::WriteRdsMemory(1, 31, 0x41);
#else
        I2C::SendRdsCommand("PS00", ps);
#endif
        break;
    }
  }
  state.counters["units_per_op"] =
      static_cast<double>(observer.waits(busy::Kind::BitDelay)) / static_cast<double>(state.iterations());
  static const char* const names[] = {"SetFrequency", "PowerOn", "PowerOff", "Stereo", "Mono",
                                      skyfon::Is2005Build ? "WriteRdsMemory" : "SendRdsCommand PS00"};
  state.SetLabel(std::string(names[op]) + ", " + KindName(static_cast<int>(state.range(1))));
}
BENCHMARK(BM_CardOperation)
    ->ArgsProduct({{kSetFrequency, kPowerOn, kPowerOff, kStereo, kMono, kRdsLink},
                   {kNoCard, kMemoryCard, kIoCard}});

void BM_BitDelayUnit(benchmark::State& state) {
  const std::uint32_t count = BuildProfile.BitDelayCount;
  for (auto _ : state) busy::Spin(busy::Kind::BitDelay, count);
  state.SetLabel("BitDelayCount " + std::to_string(count));
}
BENCHMARK(BM_BitDelayUnit)->Unit(benchmark::kMicrosecond);

void BM_RdsPause(benchmark::State& state) {
  const std::uint32_t count = BuildProfile.RdsPauseCount;
  for (auto _ : state) busy::Spin(busy::Kind::CountDown, count);
  state.SetLabel("count " + std::to_string(count));
}
BENCHMARK(BM_RdsPause)->Unit(BuildProfile.RdsPauseCount > 1000000 ? benchmark::kMillisecond
                                                                   : benchmark::kMicrosecond);

// Mean time of one spin, measured outside the benchmark loop for the computed figures.
double SpinSeconds(busy::Kind kind, std::uint32_t count, int repetitions) {
  const auto t0 = Clock::now();
  for (int i = 0; i < repetitions; ++i) busy::Spin(kind, count);
  return Seconds(Clock::now() - t0) / repetitions;
}

// The panel as designed (PS "AIRWAVES", the designed RT) or with the longest texts the fields
// take (8 and 64 characters); "News", country 1, reference 1, TP 1, speech 1 selected.
rds::PanelValues Panel(bool longest) {
  rds::PanelValues p;
  p.pty = 1;
  p.pic = 0;
  p.pip = 1;
  p.tp = 1;
  p.ms = 1;
  p.ps = "AIRWAVES";
  p.rt = longest ? std::string(64, 'R') : std::string("AIRWAVES, NON-STOP LATEST HITS!");
  return p;
}

void BM_RdsUpdateSequence(benchmark::State& state) {
  const bool longest = state.range(0) != 0;
  Session session(kNoCard);
  const rds::PanelValues panel = Panel(longest);
  busy::CountingObserver observer;
  std::uint64_t calls = 0, pauses = 0, characters = 0;
  for (auto _ : state) {
    calls = pauses = characters = 0;
#if SKYFON_PROFILE == 2005
    for (const rds::MemoryWrite& w : rds::MemoryWrites2005(panel)) {
      I2C::WriteRdsMemory(w.bank, w.offset, w.value);
      busy::Wait(busy::Kind::CountDown, BuildProfile.RdsPauseCount);
      ++calls;
      ++pauses;
    }
#else
    for (const rds::Command& c : rds::Commands2006(panel)) {
      I2C::SendRdsCommand(c.name, c.value);
      if (c.pauseAfter) {
        busy::Wait(busy::Kind::CountDown, BuildProfile.RdsPauseCount);
        ++pauses;
      }
      ++calls;
      characters += c.name.size() + c.value.size();
    }
#endif
  }
  const double iterations = static_cast<double>(state.iterations());
  const double units = static_cast<double>(observer.waits(busy::Kind::BitDelay)) / iterations;
  const double unitSeconds = SpinSeconds(busy::Kind::BitDelay, BuildProfile.BitDelayCount, 2000);
  const double pauseSeconds = SpinSeconds(busy::Kind::CountDown, BuildProfile.RdsPauseCount,
                                          BuildProfile.RdsPauseCount > 1000000 ? 20 : 2000);
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["pauses"] = static_cast<double>(pauses);
  state.counters["name_value_chars"] = static_cast<double>(characters);  // sum of n + m
  state.counters["units"] = units;
  state.counters["unit_us"] = unitSeconds * 1e6;
  state.counters["pause_ms"] = pauseSeconds * 1e3;
  state.counters["bus_s"] = units * unitSeconds;
  state.counters["pauses_s"] = static_cast<double>(pauses) * pauseSeconds;
  state.counters["sequence_s"] = units * unitSeconds + static_cast<double>(pauses) * pauseSeconds;
  state.SetLabel(longest ? "PS 8, RT 64 characters" : "PS and RT as designed");
}
BENCHMARK(BM_RdsUpdateSequence)->Arg(0)->Arg(1)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
