// The remote channel under load and at the edges of a window's life, with the real program file of
// this build: many clients at once, a window that runs out of file descriptors, a window that
// works (an Update RDS) or whose activation stopped at an error box, a window still showing its
// open-failure box, and two starts at the same moment. A running copy is never reported as "no
// copy" (exit 2): it answers, or the client says it is busy (exit 3) in one line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/runner/program_run.hpp"
#include "tests/e2e/runner/running_window.hpp"
#include "ui/inputs/remote_channel.hpp"

namespace skyfon::e2e {
namespace {

using Lines = std::vector<std::string>;


const Settings kSeed = {{"Freq", "100.000MHz"}, {"PowerOn", "No"}, {"Power", "5"}, {"Stereo", "No"}};
// What the window leaves in the trace for kSeed when its activation gets past the stereo step:
// the card opened, the transmitter off, the tuning with the stored level, the power bar, mono.
const Lines kActivationToMono = {"data 04",           "data 0C",           "dir 2F",
                                 "dir 2E",            "i2c C0 06 D2 C0 00", "i2c C0 06 D6 C0 05",
                                 "i2c C0 07 D0 C0 05", "data 2D"};

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The open descriptors of a process.
std::size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

class Channel : public RunningWindow {
 protected:
  // The first line a raw connection receives ("" when it is closed or times out first).
  static std::string FirstLine(int fd) {
    std::string out;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') out += c;
    return out;
  }
};

// ---------------------------------------------------------------------------------------------
// Many clients, few descriptors.

// More clients at once than the window serves: the rest are answered busy at once, and the window
// never holds more descriptors for clients than its cap.
TEST_F(Channel, ClientsBeyondTheCapAreAnsweredBusyAtOnce) {
  Seed(kSeed);
  Program& window = StartWindow();
  const std::size_t base = OpenDescriptors(window.Pid());
  constexpr int kClients = remote::kMaxClientsAtOnce + 40;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    const int fd = ConnectRaw();
    ASSERT_GE(fd, 0) << "connection " << i << " refused" << WindowLog();
    fds.push_back(fd);
  }
  // The last connections are beyond the cap: their answer comes before any request timeout.
  int busy = 0;
  for (int i = kClients - 1; i >= remote::kMaxClientsAtOnce; --i) {
    const std::string line = FirstLine(fds[static_cast<std::size_t>(i)]);
    if (line.rfind("busy ", 0) == 0) ++busy;
  }
  const std::size_t held = OpenDescriptors(window.Pid());
  EXPECT_EQ(busy, kClients - remote::kMaxClientsAtOnce) << WindowLog();
  EXPECT_LE(held, base + remote::kMaxClientsAtOnce + 2) << "descriptors before: " << base;
  // The ones served get their answer (the request timeout), and the window answers afterwards.
  for (int i = 0; i < remote::kMaxClientsAtOnce; ++i) {
    EXPECT_EQ(FirstLine(fds[static_cast<std::size_t>(i)]), "error no complete request in time");
  }
  CloseRaw();
  const ClientResult status = Client({"--status"});
  EXPECT_EQ(status.code, 0) << status.output << WindowLog();
}

// The window runs out of descriptors (its limit lowered so that a few clients are enough): the
// socket file stays, the window says so once, and it answers again once descriptors are free.
TEST_F(Channel, ListenerSurvivesRunningOutOfDescriptors) {
  Seed(kSeed);
  Program& window = StartWindow();
  rlimit limit{};
  ASSERT_EQ(prlimit(window.Pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  const std::size_t inUse = OpenDescriptors(window.Pid());
  const rlimit lowered{inUse + 3, limit.rlim_max};
  ASSERT_EQ(prlimit(window.Pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);

  const std::string said = "out of file descriptors";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::vector<int> fds;
    for (int i = 0; i < 20; ++i) {
      const int fd = ConnectRaw();
      ASSERT_GE(fd, 0) << "connection " << i << " refused: the socket is gone" << WindowLog();
      fds.push_back(fd);
    }
    // Every client gets an answer: busy at once, or the request timeout for those served.
    int busy = 0;
    for (const int fd : fds) {
      const std::string line = FirstLine(fd);
      EXPECT_TRUE(line.rfind("busy ", 0) == 0 || line == "error no complete request in time") << line;
      if (line.rfind("busy ", 0) == 0) ++busy;
    }
    EXPECT_GT(busy, 0) << "no client was turned away" << WindowLog();
    EXPECT_TRUE(std::filesystem::exists(SocketPath())) << "the socket file is gone" << WindowLog();
    CloseRaw();
    const ClientResult status = Client({"--status"});
    EXPECT_EQ(status.code, 0) << status.output << WindowLog();
  }
  const std::string log = ReadWholeFile(dir_.File("window.log"));
  EXPECT_EQ(Occurrences(log, said), 1u) << "said once" << WindowLog();
  EXPECT_EQ(window.Poll(), std::nullopt) << "the window ended";
}

// ---------------------------------------------------------------------------------------------
// A window at work: busy, never "no copy".

// Clients started while the window carries out an Update RDS (which does not return to the event
// loop until the whole update is sent) are answered after it, or told that the window is busy.
TEST_F(Channel, ClientsDuringAnUpdateRdsAreAnsweredOrBusyNeverNoCopy) {
  Seed(kSeed);
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::size_t before = trace.Lines().size();
  Program update(SKYFON_PROGRAM_FILE, Env(), dir_.File("update.log"), {"--update-rds"});
  ASSERT_TRUE(trace.WaitForLines(before + 1, window, kStartBound)) << WindowLog();
  constexpr int kClients = 80;
  std::vector<std::unique_ptr<Program>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Program>(SKYFON_PROGRAM_FILE, Env(),
                                                dir_.File("status-" + std::to_string(i) + ".log"),
                                                std::vector<std::string>{"--status"}));
  }
  std::map<int, int> codes;
  for (int i = 0; i < kClients; ++i) {
    const auto end = clients[static_cast<std::size_t>(i)]->WaitForExit(kClientBound);
    ASSERT_TRUE(end && end->exited) << "client " << i << " did not end";
    ++codes[end->code];
    const std::string out = ReadWholeFile(dir_.File("status-" + std::to_string(i) + ".log"));
    if (end->code == 3) {
      EXPECT_EQ(LineCount(out), 1u) << out;
    }
    EXPECT_TRUE(end->code == 0 || end->code == 3) << "client " << i << ": exit " << end->code << ": "
                                                  << out;
  }
  EXPECT_EQ(codes[2], 0) << "\"no copy running\" while the window runs";
  const auto updateEnd = update.WaitForExit(kClientBound);
  ASSERT_TRUE(updateEnd && updateEnd->exited);
  EXPECT_EQ(updateEnd->code, 0) << ReadWholeFile(dir_.File("update.log"));
}

// The activation stopped at a stored value that does not convert and shows its error box: the
// activation has not ended, so the window answers busy and nothing reaches the encoder.
TEST_F(Channel, CommandsAreBusyWhileTheActivationsErrorBoxIsUp) {
  Settings seed = kSeed;
  seed["PTY"] = "abc";
  Seed(seed);
  window_ = std::make_unique<Program>(SKYFON_PROGRAM_FILE, Env(), dir_.File("window.log"));
  TraceFile trace(TracePath());
  // Past the stereo step the activation reads PTY, fails and shows its box.
  ASSERT_TRUE(trace.WaitForLines(kActivationToMono.size(), *window_, kStartBound)) << WindowLog();
  ASSERT_EQ(trace.Lines(), kActivationToMono) << Numbered(trace.Lines());

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--update-rds"}, {"--freq", "99.8"}, {"--status"}}) {
    const ClientResult r = Client(args);
    EXPECT_EQ(r.code, 3) << args.front() << ": " << r.output << WindowLog();
    EXPECT_EQ(r.output, "card busy: the window is still starting\n") << args.front();
  }
  EXPECT_EQ(trace.Lines(), kActivationToMono) << "sent to the card:\n" << Numbered(trace.Lines());
  EXPECT_EQ(window_->Poll(), std::nullopt) << "the window ended";
  ASSERT_TRUE(window_->Send(SIGTERM));
  const auto end = window_->WaitForExit(kClientBound);
  ASSERT_TRUE(end && end->exited && end->code == 0) << WindowLog();
}

// A live listener that takes no connection in time (its queue is full): busy, in one line.
// A socket file that nobody listens on: no copy.
TEST_F(Channel, ClientTellsABusyListenerFromNone) {
  std::filesystem::create_directories(SocketFolder());
  std::filesystem::permissions(SocketFolder(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const sockaddr_un addr = Address();
  {
    const int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    close(stale);  // the file stays, nobody listens
    const auto start = Clock::now();
    const ClientResult r = Client({"--status"});
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find("no copy of this program is running"), std::string::npos) << r.output;
    EXPECT_LT(Clock::now() - start, milliseconds(remote::kConnectTimeoutMs)) << "it waited";
    std::filesystem::remove(SocketPath());
  }
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  raw_.push_back(listener);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  // Fill its queue.
  for (int i = 0; i < 16; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    raw_.push_back(fd);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) break;
  }
  const ClientResult r = Client({"--status"});
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_EQ(LineCount(r.output), 1u) << r.output;
  EXPECT_EQ(r.output.rfind("card busy: ", 0), 0u) << r.output;
}

// ---------------------------------------------------------------------------------------------
// One copy only, from the start.

// The card cannot be opened: the first copy shows its open-failure box before its window exists.
// A second plain start brings it forward and ends; it opens no second box.
TEST_F(Channel, SecondStartWhileTheFirstShowsItsOpenFailureBoxRaisesTheFirst) {
  Seed(kSeed);
  window_ = std::make_unique<Program>(SKYFON_PROGRAM_FILE, Env("absent"), dir_.File("window.log"));
  // The channel is there before the box.
  ASSERT_TRUE(WaitFor([this] { return std::filesystem::exists(SocketPath()); }, *window_,
                      milliseconds(20000), milliseconds(20)))
      << "no channel while the open-failure box is up" << WindowLog();
  Program second(SKYFON_PROGRAM_FILE, Env("absent"), dir_.File("second.log"));
  const auto end = second.WaitForExit(kClientBound);
  ASSERT_TRUE(end) << "the second start stays (a second box)" << ReadWholeFile(dir_.File("second.log"));
  EXPECT_TRUE(end->exited && end->code == 0) << end->Describe() << ReadWholeFile(dir_.File("second.log"));
  EXPECT_EQ(window_->Poll(), std::nullopt) << "the first copy ended" << WindowLog();
  const ClientResult status = Client({"--status"});
  EXPECT_EQ(status.code, 3) << status.output;
  ASSERT_TRUE(window_->Send(SIGTERM));
  const auto first = window_->WaitForExit(kClientBound);
  ASSERT_TRUE(first && first->exited && first->code == 0) << WindowLog();
}

// Two plain starts at the same moment: one window opens the card, the other start ends.
TEST_F(Channel, TwoStartsAtTheSameMomentGiveOneWindow) {
  Seed(kSeed);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::filesystem::remove(TracePath());
    const std::string logA = dir_.File("a" + std::to_string(round) + ".log");
    const std::string logB = dir_.File("b" + std::to_string(round) + ".log");
    auto a = std::make_unique<Program>(SKYFON_PROGRAM_FILE, Env(), logA);
    auto b = std::make_unique<Program>(SKYFON_PROGRAM_FILE, Env(), logB);
    TraceFile trace(TracePath());
    auto opens = [&trace] {
      const Lines& lines = trace.Lines();
      return std::count(lines.begin(), lines.end(), std::string("data 04"));
    };
    // One of them ends, or both open the card.
    const auto deadline = Clock::now() + kStartBound;
    while (!a->Poll() && !b->Poll() && opens() < 2 && Clock::now() < deadline) {
      pollfd p[2] = {{a->ExitFd(), POLLIN, 0}, {b->ExitFd(), POLLIN, 0}};
      poll(p, 2, 50);
    }
    const bool aEnded = a->Poll().has_value();
    ASSERT_TRUE(aEnded || b->Poll()) << "neither start ended; the card was opened " << opens()
                                     << " times\n" << ReadWholeFile(logA) << ReadWholeFile(logB);
    std::unique_ptr<Program>& ended = aEnded ? a : b;
    std::unique_ptr<Program>& stays = aEnded ? b : a;
    EXPECT_TRUE(ended->Poll()->exited && ended->Poll()->code == 0) << ended->Poll()->Describe();
    ASSERT_EQ(stays->Poll(), std::nullopt) << "both ended";
    ASSERT_TRUE(WaitFor([this] { return Client({"--status"}).code == 0; }, *stays, kStartBound,
                        milliseconds(50)));
    EXPECT_EQ(opens(), 1) << Numbered(trace.Lines());
    ASSERT_TRUE(stays->Send(SIGTERM));
    ASSERT_TRUE(stays->WaitForExit(kClientBound));
  }
}

}  // namespace
}  // namespace skyfon::e2e
