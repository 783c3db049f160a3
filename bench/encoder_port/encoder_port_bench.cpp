// The encoder port of the window of this build on the simulated card (offscreen, a private
// settings store, the card's trace in a file): a playout's command on a TCP connection of the
// loopback address, timed from its write on the socket until its first frame has reached the card
// (its trace line is written); and a burst of 100 commands, with the application timing every
// event its loop delivers (the outermost notify) until every line is answered and the last frame
// has reached the card: the longest of them is the longest time the window could not react.
//
// Counters:
//   latency_ms      socket to the card's first frame, PTY (one short frame), median; the card's
//                   pause since the previous write has passed before each command
//   latency_max_ms  the longest of them
//   frame_ms        that first frame alone, bit delays spun (median)
//   overhead_ms     latency_ms - frame_ms: the port, the window and the loop
//   max_block_ms    longest single event delivered by the loop during the burst (worst of all
//                   iterations)
//   burst_ms        write of the burst until every answer is in and every frame sent
//   frames          encoder frames the burst put on the card (the newest value of each element
//                   replaces what of an older one still waits)
//   frame_max_ms    the longest encoder frame of the burst's kinds run alone, bit delays spun
//   block_per_frame max_block_ms / frame_max_ms                                      goal <= 1
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/timed_app.hpp"
#include "sim/driver_select.hpp"
#include "transmitter/i2c.hpp"
#include "ui/main/encoder_link.hpp"
#include "ui/main/unMain.hpp"

namespace {

using skyfon::bench::TimedApp;

constexpr bool k2005 = SKYFON_PROFILE == 2005;

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The answers that came so far, without waiting.
std::size_t Drain(int fd) {
  char buf[512];
  std::size_t n = 0;
  for (ssize_t got; (got = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) n += static_cast<std::size_t>(got);
  return n;
}

// One window for all benchmarks of the program, its port on a free port of the loopback address.
struct Station {
  ~Station() {
    window.reset();
    app.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::unique_ptr<TimedApp> app;
  std::unique_ptr<TfoMain> window;
  std::string dir;
  std::string trace;
  int port = 0;
};

Station& TheStation() {
  static Station st;
  if (st.app) return st;
  char tmpl[] = "/tmp/skyfon-port-bench-XXXXXX";
  st.dir = mkdtemp(tmpl);
  st.trace = st.dir + "/trace.txt";
  setenv("XDG_CONFIG_HOME", st.dir.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("SKYFON_DRIVER", "sim", 1);
  setenv("SKYFON_SIM_TRACE", st.trace.c_str(), 1);
  static int argc = 1;
  static char name[] = "encoder_port_bench";
  static char* argv[] = {name, nullptr};
  st.app = std::make_unique<TimedApp>(argc, argv);
  skyfon::sim::SelectDriverFromEnvironment();
  TfoMain::SetReporter([](QWidget*, const ErrorReport&) {});
  st.window = std::make_unique<TfoMain>();
  st.window->FormActivate();
  TfoMain::LivePauseMs();
  st.port = FreePort();
  st.window->SetEncoderPort(QString::number(st.port));
  return st;
}

// Runs the loop until `done` holds.
void RunUntil(TimedApp& app, const std::function<bool()>& done) {
  app.after = [&] {
    if (done()) QCoreApplication::exit();
  };
  QTimer::singleShot(0, [] {});  // a first event, so that `done` is asked at least once
  QCoreApplication::exec();
  app.after = nullptr;
}

void BM_CommandLatency(benchmark::State& state) {
  Station& s = TheStation();
  const int fd = Connect(s.port);
  if (fd < 0) {
    state.SkipWithError("the port does not listen");
    return;
  }
  std::vector<double> times;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The card's pause after the previous write is over: the command is sent at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(TfoMain::LivePauseMs() + 1));
    const long long before = FileSize(s.trace);
    const std::string line = "PTY=" + std::to_string(5 + (++n % 2)) + "\r\n";
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    RunUntil(*s.app, [&] { return FileSize(s.trace) > before; });
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    state.PauseTiming();
    RunUntil(*s.app, [&] { return !s.window->LiveUpdatePending(); });
    Drain(fd);
    state.ResumeTiming();
  }
  close(fd);
  std::sort(times.begin(), times.end());
  // The first frame alone (2005: one PTY position; 2006+: the PTY command), bit delays spun.
  std::vector<double> frames;
  for (int i = 0; i < 30; ++i) {
    const auto begin = std::chrono::steady_clock::now();
#if SKYFON_PROFILE == 2005
    skyfon::I2C::WriteRdsMemory(0, 4, 5);
#else
    skyfon::I2C::SendRdsCommand("PTY", "5");
#endif
    frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  std::sort(frames.begin(), frames.end());
  state.counters["latency_ms"] = times[times.size() / 2];
  state.counters["latency_max_ms"] = times.back();
  state.counters["frame_ms"] = frames[frames.size() / 2];
  state.counters["overhead_ms"] = times[times.size() / 2] - frames[frames.size() / 2];
}
BENCHMARK(BM_CommandLatency)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The longest frame of the burst's kinds (PS, RT, PTY, TP, MS), run alone.
double FrameMaxMs() {
  double longest = 0;
  for (int i = 0; i < 20; ++i) {
    const auto begin = std::chrono::steady_clock::now();
#if SKYFON_PROFILE == 2005
    skyfon::I2C::WriteRdsMemory(1, 0, 'R');
#else
    skyfon::I2C::SendRdsCommand("RT", "Artist 99 - A title that fills most of the field");
#endif
    longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  return longest;
}

void BM_BurstOf100EventLoopBlock(benchmark::State& state) {
  Station& s = TheStation();
  const int fd = Connect(s.port);
  if (fd < 0) {
    state.SkipWithError("the port does not listen");
    return;
  }
  const skyfon::inputs::TEncoderPort& port = s.window->findChild<TEncoderLink*>()->Port();
  double worst = 0, burstMs = 0;
  long long frames = 0;
  int round = 0;
  for (auto _ : state) {
    ++round;
    std::string burst;
    for (int i = 0; i < 100; ++i) {
      const int v = round * 100 + i;
      switch (i % 5) {
        case 0: burst += "PS=PS " + std::to_string(v % 1000) + "\r\n"; break;
        case 1: burst += "RT=Artist " + std::to_string(v) + " - A title that fills most of the field\r\n"; break;
        case 2: burst += "PTY=" + std::to_string(v % 32) + "\r\n"; break;
        case 3: burst += "TP=" + std::to_string(v % 2) + "\r\n"; break;
        default: burst += "MS=" + std::to_string(v % 2) + "\r\n"; break;
      }
    }
    const long long linesBefore = [&] {
      std::ifstream in(s.trace);
      return static_cast<long long>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }();
    std::size_t answers = 0;
    s.app->longestMs = 0;
    const auto begin = std::chrono::steady_clock::now();
    send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
    RunUntil(*s.app, [&] {
      answers += Drain(fd);
      return answers >= 100 && !port.HasWaiting() && !s.window->LiveUpdatePending();
    });
    burstMs = std::max(burstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    worst = std::max(worst, s.app->longestMs);
    std::ifstream in(s.trace);
    frames = static_cast<long long>(std::count(std::istreambuf_iterator<char>(in), {}, '\n')) - linesBefore;
  }
  close(fd);
  const double frameMax = FrameMaxMs();
  state.counters["max_block_ms"] = worst;
  state.counters["burst_ms"] = burstMs;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["frame_max_ms"] = frameMax;
  state.counters["block_per_frame"] = frameMax > 0 ? worst / frameMax : 0;
}
BENCHMARK(BM_BurstOf100EventLoopBlock)->Iterations(k2005 ? 3 : 5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
