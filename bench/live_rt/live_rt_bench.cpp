// How long a live radiotext update keeps the window's event loop from running, per build: the
// window of this build on the simulated card (offscreen, a private settings store), a new title
// handed to it as the now-playing watcher does, and the application timing every event it
// delivers from the loop (the outermost notify) until the update has reached the encoder: the
// longest of them is the longest time the loop could not run.
//
// The update is paced: one encoder frame per turn (one "RT" command on the 2006+ card, one of the
// 64 RT positions on the 2005 card), with the update's pause kept by a timer between frames. The
// goal is a longest block of no more than one frame's duration; the frame is measured here too,
// as the same link call with its bit delays spun.
//
// Counters:
//   max_block_ms  longest single event delivered by the loop during the update, the live frames'
//                 timer events included (worst of all iterations)
//   frame_ms      one encoder frame of this build's live update, bit delays spun, run alone as
//                 often as the updates send frames (median)
//   frame_max_ms  the longest of those frames (the machine's load stretches some of them)
//   block_per_frame  max_block_ms / frame_max_ms                                   goal <= 1
//   frames        encoder frames per update
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/timed_app.hpp"
#include "sim/driver_select.hpp"
#include "transmitter/i2c.hpp"
#include "ui/main/unMain.hpp"

namespace {

using skyfon::bench::TimedApp;

constexpr bool k2005 = SKYFON_PROFILE == 2005;
// The live title of every update (its number changes only a digit).
constexpr char kTitle[] = "Artist 1 - A title that fills most of the field";

struct FrameTimes {
  double median;
  double longest;
};

FrameTimes FrameMs() {
  std::vector<double> times;
  const std::string rt = kTitle;
  // As many frames as the updates sent (64 per 2005 update), so that the longest frame here and
  // the longest block there are drawn from samples of one size on the same loaded machine.
  const int samples = k2005 ? 3 * 64 : 20;
  for (int i = 0; i < samples; ++i) {
    const auto begin = std::chrono::steady_clock::now();
#if SKYFON_PROFILE == 2005
    skyfon::I2C::WriteRdsMemory(1, 0, 'R');
#else
    skyfon::I2C::SendRdsCommand("RT", rt);
#endif
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

void BM_LiveRadioTextEventLoopBlock(benchmark::State& state) {
  char tmpl[] = "/tmp/skyfon-live-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("XDG_CONFIG_HOME", dir, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("SKYFON_DRIVER", "sim", 1);
  int argc = 1;
  char name[] = "live_rt_bench";
  char* argv[] = {name, nullptr};
  TimedApp app(argc, argv);
  skyfon::sim::SelectDriverFromEnvironment();
  TfoMain::SetReporter([](QWidget*, const ErrorReport&) {});
  auto window = std::make_unique<TfoMain>();
  window->FormActivate();
  TfoMain::LivePauseMs();  // measured once, at the first live update, in the program

  double worst = 0;
  int frames = 0;
  int n = 0;
  for (auto _ : state) {
    QTimer done;
    done.setInterval(1);
    QObject::connect(&done, &QTimer::timeout, [&] {
      if (!window->LiveUpdatePending()) QCoreApplication::exit();
    });
    QString title = QString::fromLatin1(kTitle);
    title[7] = QLatin1Char(static_cast<char>('0' + (++n % 10)));
    window->LiveRadioText(title);
    frames = k2005 ? 64 : 1;
    app.longestMs = 0;
    done.start();
    QCoreApplication::exec();
    worst = std::max(worst, app.longestMs);
  }
  const FrameTimes frame = FrameMs();
  state.counters["max_block_ms"] = worst;
  state.counters["frame_ms"] = frame.median;
  state.counters["frame_max_ms"] = frame.longest;
  state.counters["block_per_frame"] = frame.longest > 0 ? worst / frame.longest : 0;
  state.counters["frames"] = frames;
  window->close();
  window.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LiveRadioTextEventLoopBlock)->Iterations(k2005 ? 3 : 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
