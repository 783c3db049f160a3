// The encoder port of the window of this build on the simulated card (offscreen, a private
// settings store, the card's trace in a file): a playout's command on a TCP connection of the
// loopback address, timed from its write on the socket until its first frame has reached the card
// (its trace line is written); a burst of 100 commands, with the application timing every event
// its loop delivers (the outermost notify) until every line is answered and the last frame has
// reached the card: the longest of them is the longest time the window could not react; and the
// window's remote channel (a --status request on its local socket, answered by the window's loop)
// timed idle and during a flood of the port by 8 TCP clients and a UDP sender at full speed.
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
//
//   status_idle_ms, status_idle_max_ms     --status round trip on the remote channel, nobody on
//                                          the port (median, longest)
//   status_ta_ms, status_ta_max_ms         the same during a flood of TA=0 lines (the port's own
//                                          work: no command reaches the card)
//   status_flood_ms, status_flood_max_ms   the same during a flood of PS, RT, PTY, TP and MS
//                                          lines (the port's work and the card's frames of the
//                                          commands it lets through, 20 a second)
//   ta_block_ms     longest single event of the loop during the TA=0 flood
//   ta_lines_per_s, flood_lines_per_s      answers the flooders got per second
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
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
#include "ui/inputs/remote_channel.hpp"
#include "ui/inputs/remote_server.hpp"
#include "ui/main/encoder_link.hpp"
#include "ui/main/remote_requests.hpp"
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
    remote.reset();
    window.reset();
    app.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::unique_ptr<TimedApp> app;
  std::unique_ptr<TRemoteServer> remote;  // the window's remote channel, as main.cpp serves it
  std::unique_ptr<TfoMain> window;
  std::string dir;
  std::string trace;
  std::string channel;  // the remote channel's socket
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
  const std::string run = st.dir + "/run";
  std::filesystem::create_directories(run);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  st.remote = std::make_unique<TRemoteServer>();
  QString problem;
  if (st.remote->Listen(&problem) != TRemoteServer::Claim::Listening) st.remote.reset();
  static int argc = 1;
  static char name[] = "encoder_port_bench";
  static char* argv[] = {name, nullptr};
  st.app = std::make_unique<TimedApp>(argc, argv);
  skyfon::sim::SelectDriverFromEnvironment();
  TfoMain::SetReporter([](QWidget*, const ErrorReport&) {});
  st.window = std::make_unique<TfoMain>();
  if (st.remote && st.remote->Start(&problem)) {
    TfoMain& window = *st.window;
    st.remote->Attach(window, [&window](const skyfon::remote::Request& r) { return CarryOutRequest(window, r); });
    st.channel = skyfon::remote::Channel().name.value_or(QString()).toStdString();
  }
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

// ---------------------------------------------------------------------------------------------
// The remote channel while the port is flooded.

// One --status on the window's remote channel: connect, the request line, its answer until the
// window closes the connection. Milliseconds; -1 when the answer was not "ok".
double StatusRoundTripMs(const std::string& channel, const QByteArray& request) {
  const auto begin = std::chrono::steady_clock::now();
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", channel.c_str());
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, request.constData(), static_cast<std::size_t>(request.size()), MSG_NOSIGNAL) == request.size()) {
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  return answer.rfind("ok\n", 0) == 0 ? ms : -1;
}

// Lines of a flood: TA=0 only, or PS, RT, PTY, TP and MS in turn with new values.
std::string FloodLines(bool commands, int who) {
  std::string out;
  for (int i = 0; i < 500; ++i) {
    if (!commands) {
      out += "TA=0\r\n";
      continue;
    }
    const int v = who * 1000 + i;
    switch (i % 5) {
      case 0: out += "PS=F" + std::to_string(v % 10000) + "\r\n"; break;
      case 1: out += "RT=Flood " + std::to_string(v) + " - a title of some length\r\n"; break;
      case 2: out += "PTY=" + std::to_string(v % 32) + "\r\n"; break;
      case 3: out += "TP=" + std::to_string(v % 2) + "\r\n"; break;
      default: out += "MS=" + std::to_string(v % 2) + "\r\n"; break;
    }
  }
  return out;
}

// 8 TCP clients and a UDP sender, each in a thread of its own, sending as fast as the port takes
// it and reading their answers as they come.
class Flood {
 public:
  Flood(int port, bool commands) {
    for (int t = 0; t < 8; ++t) {
      threads_.emplace_back([this, port, commands, t] {
        const int fd = Connect(port);
        if (fd < 0) return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        const std::string lines = FloodLines(commands, t);
        std::size_t at = 0;
        char buf[4096];
        while (!stop_) {
          pollfd p{fd, POLLIN | POLLOUT, 0};
          if (poll(&p, 1, 20) <= 0) continue;
          if ((p.revents & POLLIN) != 0) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0) break;
            if (n > 0) answers_ += n;
          }
          if ((p.revents & POLLOUT) != 0) {
            const ssize_t n = send(fd, lines.data() + at, lines.size() - at, MSG_NOSIGNAL);
            if (n > 0) at = (at + static_cast<std::size_t>(n)) % lines.size();
          }
        }
        close(fd);
      });
    }
    threads_.emplace_back([this, port, commands] {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      // Datagrams of 10 lines.
      const std::string lines = FloodLines(commands, 8);
      std::vector<std::string> datagrams;
      for (std::size_t from = 0, n = 0; from < lines.size(); ++n) {
        std::size_t to = from;
        for (int k = 0; k < 10 && to < lines.size(); ++k) to = lines.find('\n', to) + 1;
        datagrams.push_back(lines.substr(from, to - from));
        from = to;
      }
      std::size_t next = 0;
      char buf[4096];
      while (!stop_) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        if ((p.revents & POLLIN) != 0) {
          const ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n > 0) answers_ += n;
        }
        if ((p.revents & POLLOUT) != 0) {
          const std::string& d = datagrams[next++ % datagrams.size()];
          send(fd, d.data(), d.size(), 0);
        }
      }
      close(fd);
    });
  }
  ~Flood() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  long Answers() const { return answers_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> answers_{0};
  std::vector<std::thread> threads_;
};

struct Samples {
  double median = 0;
  double longest = 0;
  bool ok = true;
};

// `count` --status round trips from a thread of their own, 20 ms apart, while the window's loop
// runs here.
Samples StatusRoundTrips(Station& s, int count) {
  const QByteArray request = skyfon::remote::EncodeRequest({QStringLiteral("status"), QString()});
  std::vector<double> times;
  std::atomic<bool> done{false};
  std::thread client([&] {
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      times.push_back(StatusRoundTripMs(s.channel, request));
    }
    done = true;
    // The loop may be waiting for an event: one to look at `done`.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
  });
  RunUntil(*s.app, [&] { return done.load(); });
  client.join();
  Samples out;
  out.ok = std::none_of(times.begin(), times.end(), [](double t) { return t < 0; });
  std::sort(times.begin(), times.end());
  out.median = times[times.size() / 2];
  out.longest = times.back();
  return out;
}

void BM_StatusRoundTripIdleAndFlooded(benchmark::State& state) {
  Station& s = TheStation();
  if (s.channel.empty()) {
    state.SkipWithError("no remote channel");
    return;
  }
  Samples idle, ta, flood;
  double taBlock = 0, taRate = 0, floodRate = 0;
  for (auto _ : state) {
    idle = StatusRoundTrips(s, 30);
    {
      Flood f(s.port, false);
      RunUntil(*s.app, [&] { return f.Answers() > 1000; });  // it is in full flow
      s.app->longestMs = 0;
      const long before = f.Answers();
      const auto begin = std::chrono::steady_clock::now();
      ta = StatusRoundTrips(s, 30);
      taRate = static_cast<double>(f.Answers() - before) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      taBlock = s.app->longestMs;
    }
    {
      Flood f(s.port, true);
      RunUntil(*s.app, [&] { return f.Answers() > 1000; });
      const long before = f.Answers();
      const auto begin = std::chrono::steady_clock::now();
      flood = StatusRoundTrips(s, 30);
      floodRate = static_cast<double>(f.Answers() - before) /
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    // The commands that still wait reach the card; the flooders' connections are let go.
    const skyfon::inputs::TEncoderPort& port = s.window->findChild<TEncoderLink*>()->Port();
    RunUntil(*s.app, [&] { return !port.HasWaiting() && !s.window->LiveUpdatePending() && port.Clients() == 0; });
  }
  if (!idle.ok || !ta.ok || !flood.ok) state.SkipWithError("a --status was not answered ok");
  state.counters["status_idle_ms"] = idle.median;
  state.counters["status_idle_max_ms"] = idle.longest;
  state.counters["status_ta_ms"] = ta.median;
  state.counters["status_ta_max_ms"] = ta.longest;
  state.counters["status_flood_ms"] = flood.median;
  state.counters["status_flood_max_ms"] = flood.longest;
  state.counters["ta_block_ms"] = taBlock;
  state.counters["ta_lines_per_s"] = taRate;
  state.counters["flood_lines_per_s"] = floodRate;
}
BENCHMARK(BM_StatusRoundTripIdleAndFlooded)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
