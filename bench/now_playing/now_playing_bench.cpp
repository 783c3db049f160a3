// Now-playing latency: from a real media player's change of track to the RT frame of its title
// on the simulated card, per player, through this build's real program file. mpv (with its
// MPRIS plugin) and audacious (headless, its MPRIS plugin, SDL's silent output) on a session
// bus of the benchmark's own; the window follows "mpris:<player>". Each iteration switches the
// player between two tracks (mpv: playerctl open; audacious: audtool playlist-jump) and times
// from the start of that command to the last line of the title's RT frame in the card's trace
// (seen through inotify). The figure includes the command's own start (a few ms), the player's
// work, the window's quiet time (TMprisNowPlaying::kSettleMs, 300 ms) and the frame's pacing.
//
// Counters (see bench/README.md, section "Now playing"):
//   median_ms, p90_ms, max_ms   over the iterations of one player
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/e2e/runner/card_text.hpp"
#include "tests/e2e/runner/program_run.hpp"

namespace {

using namespace skyfon::e2e;
using Lines = std::vector<std::string>;
constexpr milliseconds kBound{60000};

// The program's full path on PATH, or why the benchmark cannot run.
std::string Installed(const std::string& name) {
  std::string path = Which(name);
  if (path.empty()) throw std::runtime_error(name + " is not installed (scripts/install-deps.sh test)");
  return path;
}

Lines RtFrames(const std::string& text) { return LiveRtFrames(text); }

struct Setup {
  TempDir dir{"skyfon-now-playing"};
  EnvChanges env;
  std::unique_ptr<Program> bus, window, player;
  std::unique_ptr<TraceFile> trace;

  Setup() {
    env = {{"QT_QPA_PLATFORM", "offscreen"}, {"SKYFON_DRIVER", "sim"}, {"SKYFON_SIM_CARD", "io"},
           {"SKYFON_SIM_TRACE", dir.File("card-trace.txt")}, {"XDG_CONFIG_HOME", dir.File("config")},
           {"XDG_RUNTIME_DIR", dir.File("run")},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.File("bus")},
           {"SDL_AUDIODRIVER", "dummy"}};
    std::filesystem::create_directories(dir.File("run"));
    std::filesystem::permissions(dir.File("run"), std::filesystem::perms::owner_all);
    bus = std::make_unique<Program>(Installed("dbus-daemon"), env, dir.File("bus.log"),
                                    Lines{"--session", "--nofork", "--address=unix:path=" + dir.File("bus")});
    if (!WaitFor([this] { return std::filesystem::exists(dir.File("bus")); }, *bus, kBound)) {
      throw std::runtime_error("the bus never listened");
    }
    WriteWav(dir.File("one.wav"), "First Title", 900);
    WriteWav(dir.File("two.wav"), "Second Title", 900);
    std::filesystem::create_directories(dir.File("config") + "/Velmora");
    std::ofstream(dir.File("config") + "/Velmora/Skyfon ULTRA.ini")
        << "[v2.0]\nFreq=100.000MHz\nPowerOn=No\nPower=5\nStereo=No\nRT=Stored RT\n";
    window = std::make_unique<Program>(SKYFON_PROGRAM_FILE, env, dir.File("window.log"));
    if (!WaitFor([this] { return Run(SKYFON_PROGRAM_FILE, {"--status"}) == 0; }, *window, kBound,
                 milliseconds(50))) {
      throw std::runtime_error("the window never answered:\n" + ReadWholeFile(dir.File("window.log")));
    }
    trace = std::make_unique<TraceFile>(dir.File("card-trace.txt"));
  }

  int Run(const std::string& program, const Lines& args) {
    static int n = 0;
    Program run(program, env, dir.File("run-" + std::to_string(++n) + ".log"), args);
    const auto status = run.WaitForExit(kBound);
    return status && status->exited ? status->code : -1;
  }

  // Runs `change` and waits for the RT frame of `title`; the time between.
  double Latency(const std::function<void()>& change, const std::string& title) {
    const Lines want = RtFrames(title);
    const std::size_t mark = trace->Lines().size();
    const auto begin = Clock::now();
    change();
    const bool came = trace->WaitUntil(
        [&](const Lines& l) {
          return l.size() >= mark + want.size() &&
                 Lines(l.end() - static_cast<long>(want.size()), l.end()) == want;
        },
        *window, kBound);
    if (!came) throw std::runtime_error("no RT frame of '" + title + "'");
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  }
};

void Report(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["max_ms"] = ms.back();
}

void BM_MpvTrackToRtFrame(benchmark::State& state) {
  Setup s;
  const std::string ctl = Installed("playerctl");
  std::string plugin = "/usr/lib/mpv-mpris/mpris.so";
  if (!std::filesystem::exists(plugin)) plugin = "/etc/mpv/scripts/mpris.so";
  s.player = std::make_unique<Program>(
      Installed("mpv"), s.env, s.dir.File("mpv.log"),
      Lines{"--no-config", "--no-video", "--ao=null", "--idle=yes", "--loop-file=inf",
            "--script=" + plugin, s.dir.File("one.wav")});
  if (!WaitFor([&] { return s.Run(ctl, {"--player=mpv", "status"}) == 0; }, *s.player, kBound,
               milliseconds(50)) ||
      s.Run(SKYFON_PROGRAM_FILE, {"--now-playing", "mpris:mpv"}) != 0) {
    state.SkipWithError("mpv or the window did not start");
    return;
  }
  s.Latency([] {}, "First Title");
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    const bool two = ++i % 2 == 1;
    const double t = s.Latency(
        [&] { s.Run(ctl, {"--player=mpv", "open", "file://" + s.dir.File(two ? "two.wav" : "one.wav")}); },
        two ? "Second Title" : "First Title");
    state.SetIterationTime(t / 1000);
    ms.push_back(t);
  }
  Report(state, ms);
}

void BM_AudaciousTrackToRtFrame(benchmark::State& state) {
  Setup s;
  const std::string tool = Installed("audtool"), ctl = Installed("playerctl");
  EnvChanges env = s.env;
  env.emplace_back("XDG_CONFIG_HOME", s.dir.File("audacious-config"));
  const std::string config = s.dir.File("audacious-config") + "/audacious";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/config") << "[audacious]\nmetadata_fallbacks=FALSE\n";
  auto run = [&](const std::string& program, const Lines& args) {
    static int n = 0;
    Program p(program, env, s.dir.File("aud-" + std::to_string(++n) + ".log"), args);
    const auto status = p.WaitForExit(kBound);
    return status && status->exited ? status->code : -1;
  };
  auto start = [&](const Lines& args) {
    s.player = std::make_unique<Program>(Installed("audacious"), env, s.dir.File("audacious.log"), args);
    return WaitFor([&] { return run(ctl, {"--player=audacious", "status"}) == 0; }, *s.player,
                   kBound, milliseconds(100));
  };
  // A first run writes the plugin list; the silent SDL output is chosen in it.
  if (!start({"-H"}) || run(tool, {"shutdown"}) != 0 || !s.player->WaitForExit(kBound)) {
    state.SkipWithError("audacious did not start");
    return;
  }
  std::ifstream in(config + "/plugin-registry");
  std::string text, line, block;
  while (std::getline(in, line)) {
    if (line.find(' ') != std::string::npos && line.find(".so") != std::string::npos) block = line;
    if (line.rfind("enabled ", 0) == 0 && block.rfind("output ", 0) == 0) {
      line = block.find("sdlout") != std::string::npos ? "enabled 1" : "enabled 0";
    }
    text += line + "\n";
  }
  in.close();
  std::ofstream(config + "/plugin-registry", std::ios::trunc) << text;
  if (!start({"-H", s.dir.File("one.wav"), s.dir.File("two.wav")}) ||
      s.Run(SKYFON_PROGRAM_FILE, {"--now-playing", "mpris:audacious"}) != 0) {
    state.SkipWithError("audacious or the window did not start");
    return;
  }
  s.Latency([&] { run(ctl, {"--player=audacious", "play"}); }, "First Title");
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    const bool two = ++i % 2 == 1;
    const double t = s.Latency([&] { run(tool, {"playlist-jump", two ? "2" : "1"}); },
                               two ? "Second Title" : "First Title");
    state.SetIterationTime(t / 1000);
    ms.push_back(t);
  }
  Report(state, ms);
  run(tool, {"shutdown"});
}

BENCHMARK(BM_MpvTrackToRtFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudaciousTrackToRtFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
