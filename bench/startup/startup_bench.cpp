// Start-up of the real program file of this build: from the process start to the end of its
// first activation on the simulated card with an empty settings store, and its peak memory.
//
// The first activation spends most of its time in the card's mandated busy waits (bit delay
// units). Their share is computed, not guessed: the same activation runs once in this process
// with the waits counted instead of spun (the same window code, the same empty store, the same
// card trace), and each iteration spins exactly those waits with busy::Spin right after the
// program run. The figure that matters is the difference: what the program costs beyond them.
//
// The end of the activation is the card's last frame of it (Mono, step 10), seen in the trace
// file through inotify; the later steps do not touch the card. `to_exit_ms` adds those steps,
// the close (SIGTERM, sent at that moment) and the teardown: an upper bound.
//
// The toolkit's own floor is measured in the same run: each iteration first starts the bare
// window (startup_bare_window: one QWidget on the same platform, ending at its first activation)
// the same way, then the program, so that both meet the same load.
//
// Counters (medians over the iterations; see bench/README.md, section "Start-up"):
//   activation_ms   process start to the activation's last frame (also the manual time)
//   busy_ms         the activation's busy waits, spun here
//   overhead_ms     activation_ms - busy_ms per iteration, median
//   to_exit_ms      process start to the end of the process
//   peak_rss_MB     the largest peak resident set of the program's runs
//   bare_ms         the bare window's process start to its end
//   bare_peak_rss_MB  the largest peak resident set of the bare window's runs
//   time_ratio      overhead_ms / bare_ms                                     goal <= 1.2
//   rss_ratio       peak_rss_MB / bare_peak_rss_MB                            goal <= 1.2
//   bit_delays, pauses   the counted waits of the first activation
#include <benchmark/benchmark.h>

#include <signal.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hw/busy_wait.hpp"
#include "sim/scenarios.hpp"
#include "sim/sim_driver.hpp"
#include "tests/e2e/runner/program_run.hpp"
#include "transmitter/i2c.hpp"
#include "ui/main/unMain.hpp"

namespace {

using namespace skyfon;
using e2e::Clock;
using std::chrono::milliseconds;

constexpr milliseconds kBound{60000};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Records every busy wait instead of spinning it.
class WaitRecorder : public busy::Observer {
 public:
  WaitRecorder() : previous_(busy::SetObserver(this)) {}
  ~WaitRecorder() override { busy::SetObserver(previous_); }
  WaitRecorder(const WaitRecorder&) = delete;
  WaitRecorder& operator=(const WaitRecorder&) = delete;
  void OnBusyWait(busy::Kind kind, std::uint32_t count) override { ++waits_[{kind, count}]; }
  const std::map<std::pair<busy::Kind, std::uint32_t>, std::uint64_t>& Waits() const {
    return waits_;
  }

 private:
  busy::Observer* previous_;
  std::map<std::pair<busy::Kind, std::uint32_t>, std::uint64_t> waits_;
};

// The first activation on an empty store, run here with its waits recorded.
struct CountedActivation {
  std::map<std::pair<busy::Kind, std::uint32_t>, std::uint64_t> waits;
  std::vector<std::string> trace;  // what the card received (open and activation)
  std::vector<ErrorReport> reports;
  std::uint64_t Count(busy::Kind kind) const {
    std::uint64_t n = 0;
    for (const auto& [wait, times] : waits) n += wait.first == kind ? times : 0;
    return n;
  }
};

CountedActivation CountFirstActivation() {
  CountedActivation counted;
  e2e::TempDir dir("skyfon-startup-count");
  const std::string trace = dir.File("card-trace.txt");
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = savedXdg != nullptr ? savedXdg : "";
  setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
  {
    sim::ScopedActiveDriver driver(sim::MakeScenario("io", trace));
    I2C::ResetStateForTesting();
    TfoMain::SetReporter([&](QWidget*, const ErrorReport& r) { counted.reports.push_back(r); });
    WaitRecorder recorder;
    {
      TfoMain window;
      window.FormActivate();
      counted.waits = recorder.Waits();  // the close is not part of the start-up
    }
    TfoMain::SetReporter({});
  }
  if (savedXdg != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  std::FILE* f = std::fopen(trace.c_str(), "r");
  char line[256];
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    counted.trace.push_back(s);
  }
  if (f != nullptr) std::fclose(f);
  return counted;
}

const CountedActivation& Counted() {
  static const CountedActivation counted = CountFirstActivation();
  return counted;
}

// Spins the waits of the activation once, as the program does; returns the time it took.
Clock::duration SpinWaits(const CountedActivation& c) {
  const auto start = Clock::now();
  for (const auto& [wait, times] : c.waits) {
    for (std::uint64_t i = 0; i < times; ++i) busy::Spin(wait.first, wait.second);
  }
  return Clock::now() - start;
}

void BM_StartupToFirstActivation(benchmark::State& state) {
  const CountedActivation& counted = Counted();
  if (!counted.reports.empty()) {
    state.SkipWithError(("the counted activation reported: " +
                         counted.reports.front().text.toStdString()).c_str());
    return;
  }
  if (counted.trace.empty()) {
    state.SkipWithError("the counted activation left no card trace");
    return;
  }
  std::vector<double> activation, busyMs, overhead, toExit, bare;
  long peakKiB = 0;
  long barePeakKiB = 0;
  for (auto _ : state) {
    {
      e2e::TempDir bareDir("skyfon-startup-bare");
      e2e::Program window(SKYFON_BARE_WINDOW_FILE,
                          {{"QT_QPA_PLATFORM", "offscreen"},
                           {"XDG_CONFIG_HOME", bareDir.File("config")}},
                          bareDir.File("bare.log"));
      const auto status = window.WaitForExit(kBound);
      const auto ended = Clock::now();
      if (!status || !status->exited || status->code != 0) {
        state.SkipWithError("the bare window did not end by itself at its first activation");
        break;
      }
      bare.push_back(Ms(ended - window.Started()));
      barePeakKiB = std::max(barePeakKiB, status->peakRssKiB);
    }
    e2e::TempDir dir("skyfon-startup");
    const std::string trace = dir.File("card-trace.txt");
    e2e::Program program(SKYFON_PROGRAM_FILE,
                         {{"QT_QPA_PLATFORM", "offscreen"},
                          {"SKYFON_DRIVER", "sim"},
                          {"SKYFON_SIM_CARD", "io"},
                          {"SKYFON_SIM_TRACE", trace},
                          {"XDG_CONFIG_HOME", dir.File("config")}},
                         dir.File("program.log"));
    e2e::TraceFile watch(trace);
    if (!watch.WaitForLines(counted.trace.size(), program, kBound)) {
      state.SkipWithError("the program did not reach the end of its first activation");
      break;
    }
    const auto activated = Clock::now();
    program.Send(SIGTERM);
    const auto status = program.WaitForExit(kBound);
    const auto ended = Clock::now();
    if (watch.Lines() != counted.trace) {
      state.SkipWithError("the program's card trace differs from the counted activation's");
      break;
    }
    if (!status || !status->exited || status->code != 0) {
      state.SkipWithError("the program did not end normally on SIGTERM");
      break;
    }
    const Clock::duration spun = SpinWaits(counted);
    const double a = Ms(activated - program.Started());
    activation.push_back(a);
    busyMs.push_back(Ms(spun));
    overhead.push_back(a - Ms(spun));
    toExit.push_back(Ms(ended - program.Started()));
    peakKiB = std::max(peakKiB, status->peakRssKiB);
    state.SetIterationTime(std::chrono::duration<double>(activated - program.Started()).count());
  }
  state.counters["activation_ms"] = Median(activation);
  state.counters["busy_ms"] = Median(busyMs);
  state.counters["overhead_ms"] = Median(overhead);
  state.counters["to_exit_ms"] = Median(toExit);
  state.counters["peak_rss_MB"] = static_cast<double>(peakKiB) / 1024.0;
  state.counters["bare_ms"] = Median(bare);
  state.counters["bare_peak_rss_MB"] = static_cast<double>(barePeakKiB) / 1024.0;
  if (!bare.empty() && Median(bare) > 0 && barePeakKiB > 0) {
    state.counters["time_ratio"] = Median(overhead) / Median(bare);
    state.counters["rss_ratio"] = static_cast<double>(peakKiB) / static_cast<double>(barePeakKiB);
  }
  state.counters["bit_delays"] = static_cast<double>(counted.Count(busy::Kind::BitDelay));
  state.counters["pauses"] = static_cast<double>(counted.Count(busy::Kind::CountDown));
}
BENCHMARK(BM_StartupToFirstActivation)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The activation counted in this process runs on the offscreen platform, as the program does.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
