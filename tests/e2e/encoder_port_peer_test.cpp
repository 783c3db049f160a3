// Who may send to the encoder port of the real program file: a client of another user of this
// machine (socat started through setpriv as nobody, or a child of the test that has become nobody)
// is turned away before a byte of it is read, said once and counted by --status, until the
// allow-list names its user; a program of this machine is judged by its user also when it comes
// from the machine's own network address; the allow-list's option and setting, and listening on
// every address. Every wait ends on an event (an exit, an answer, a line of the window's output),
// bounded only against a hang.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/runner/program_run.hpp"
#include "tests/e2e/runner/running_window.hpp"

namespace skyfon::e2e {
namespace {

constexpr milliseconds kBound{60000};
constexpr int kBoundSeconds = 60;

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

// A socket of the test connected to host:port, every read bounded; -1 when it cannot connect.
int Open(int type, const std::string& host, int port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  timeval limit{kBoundSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What one line sent on `fd` is answered with (one byte; "" when the window closed the connection
// or the bound passed).
std::string Ask(int fd, const std::string& line) {
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "";
  char c = 0;
  return recv(fd, &c, 1, 0) == 1 ? std::string(1, c) : std::string();
}

// This machine's first IPv4 address other than loopback.
std::optional<std::string> OwnNetworkAddress() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = all; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(all);
  return found;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The other user the strangers run as.
struct Stranger {
  uid_t uid;
  gid_t gid;
};
std::optional<Stranger> Nobody() {
  const passwd* p = getpwnam("nobody");
  if (p == nullptr) return std::nullopt;
  return Stranger{p->pw_uid, p->pw_gid};
}

#define SKIP_UNLESS_ANOTHER_USER_CAN_BE_MADE()                                                   \
  if (geteuid() != 0 || !Nobody()) {                                                             \
    GTEST_SKIP() << "a client of another user needs a switch of user: the tests run as uid "     \
                 << geteuid() << (Nobody() ? "" : " and this machine has no user nobody")         \
                 << ", not as root";                                                             \
  }

// A UDP sender of another user: a child of the test that becomes nobody, sends one datagram to
// the port from a socket of its own and keeps the socket; asked, it says whether anything came
// back to it by then.
class StrangerDatagram {
 public:
  StrangerDatagram(int port, const std::string& datagram) {
    int up[2];
    int down[2];
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return;
    const Stranger who = *Nobody();
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      const bool become = setgroups(0, nullptr) == 0 && setgid(who.gid) == 0 && setuid(who.uid) == 0;
      const int fd = become ? Open(SOCK_DGRAM, "127.0.0.1", port) : -1;
      const bool sent = fd >= 0 && send(fd, datagram.data(), datagram.size(), 0) ==
                                       static_cast<ssize_t>(datagram.size());
      char report = sent ? 'S' : 'F';
      [[maybe_unused]] ssize_t n = write(up[1], &report, 1);
      char go = 0;
      n = read(down[0], &go, 1);  // the test's word, or its end
      char answer = 0;
      report = recv(fd, &answer, 1, MSG_DONTWAIT) == 1 ? 'A' : 'N';
      n = write(up[1], &report, 1);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
  }
  ~StrangerDatagram() {
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // True once the datagram has gone out.
  bool Sent() { return Read() == 'S'; }
  // Whether an answer has come back to the stranger's socket (nullopt: the child did not say).
  std::optional<bool> Answered() {
    const char go = 1;
    if (write(toChild_, &go, 1) != 1) return std::nullopt;
    const char said = Read();
    if (said != 'A' && said != 'N') return std::nullopt;
    return said == 'A';
  }

 private:
  char Read() {
    pollfd p{fromChild_, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, kBoundSeconds * 1000) != 1 || read(fromChild_, &c, 1) != 1) return 0;
    return c;
  }
  pid_t pid_ = -1;
  int fromChild_ = -1;
  int toChild_ = -1;
};

class EncoderPortPeers : public RunningWindow {
 protected:
  void SetUp() override {
    RunningWindow::SetUp();
    port_ = FreePort();
  }

  void SeedWithPort(const std::string& port, const std::string& allow = {}) {
    Settings s{{"PS", "OLD PS"}, {"RT", "Old RT"}, {"EncoderPort", port}};
    if (!allow.empty()) s["EncoderPortAllow"] = allow;
    Seed(s);
  }

  // A real client of another user: `command` (socat, its PORT standing for the port) started as
  // nobody through setpriv, with `input` on its standard input. It ends when it is done (TCP: when
  // the window closes the connection) or is killed with the Program.
  std::unique_ptr<Program> StrangerRun(std::string command, const std::string& input,
                                       const std::string& log) {
    const std::string in = dir_.File("stranger-in-" + std::to_string(++runs_));
    std::ofstream(in, std::ios::binary) << input;
    for (std::string::size_type at; (at = command.find("PORT")) != std::string::npos;) {
      command.replace(at, 4, std::to_string(port_));
    }
    return std::make_unique<Program>(
        "/bin/sh", Env(), log,
        std::vector<std::string>{"-c", "exec setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                                            command + " < '" + in + "'"});
  }

  // The text of a value's line in the settings file ("(none)" when it has none). A list's commas
  // are the value's own: the file is read as text, not through an INI reader that makes lists.
  std::string StoredLine(const std::string& key) const {
    const std::string text = "\n" + ReadWholeFile(SettingsPath());
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "(none)";
    const auto start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
  }

  // Waits until the window's output holds `part` `times` times.
  bool WindowSays(const std::string& part, std::size_t times = 1) {
    return WaitFor([&] { return Count(ReadWholeFile(dir_.File("window.log")), part) >= times; },
                   *window_, kBound, milliseconds(5));
  }

  int port_ = 0;
  int runs_ = 0;
};

// A TCP client of another user is closed at once, unanswered; what it sent changes nothing. It is
// said once, however often it comes, and every connection is counted.
TEST_F(EncoderPortPeers, AnotherUsersTcpClientIsClosedUnreadSaidOnceAndCounted) {
  SKIP_UNLESS_ANOTHER_USER_CAN_BE_MADE();
  SeedWithPort(std::to_string(port_));
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::vector<std::string> traceBefore = trace.Lines();
  const std::string storeBefore = ReadWholeFile(SettingsPath());

  for (int i = 1; i <= 2; ++i) {
    const std::string log = dir_.File("stranger-" + std::to_string(i) + ".log");
    auto stranger = StrangerRun("socat -t60 - TCP:127.0.0.1:PORT", "PS=STRANGER\r\n", log);
    // socat ends once the window has closed the connection (or after its 60 s without).
    ASSERT_TRUE(stranger->WaitForExit(kBound).has_value()) << "the connection was never closed";
    EXPECT_EQ(ReadWholeFile(log).find("+"), std::string::npos) << ReadWholeFile(log);
  }
  const std::string said = ReadWholeFile(dir_.File("window.log"));
  EXPECT_EQ(Count(said, "encoder port: refused"), 1u) << said;
  EXPECT_NE(said.find("refused a TCP connection from 127.0.0.1:"), std::string::npos) << said;
  EXPECT_NE(said.find("a program of user nobody"), std::string::npos) << said;
  EXPECT_NE(said.find("--encoder-port-allow user:nobody"), std::string::npos) << said;
  EXPECT_EQ(Status("encoder_port_refused"), "2");
  const std::string last = Status("encoder_port_refused_last");
  EXPECT_EQ(last.rfind("TCP 127.0.0.1:", 0), 0u) << last;
  EXPECT_NE(last.find("user nobody"), std::string::npos) << last;

  EXPECT_EQ(Status("ps"), "OLD PS");
  EXPECT_EQ(trace.Lines(), traceBefore) << Numbered(trace.Lines());
  EXPECT_EQ(ReadWholeFile(SettingsPath()), storeBefore);
  // This user's client is served as ever.
  const int own = Open(SOCK_STREAM, "127.0.0.1", port_);
  ASSERT_GE(own, 0);
  EXPECT_EQ(Ask(own, "TA=0\r\n"), "+");
  close(own);
  EXPECT_EQ(window.Poll(), std::nullopt);
}

// A datagram of another user is dropped unread and unanswered; this user's datagram after it is
// answered, by which time any answer to the stranger would have reached it.
TEST_F(EncoderPortPeers, AnotherUsersDatagramIsDroppedUnansweredAndCounted) {
  SKIP_UNLESS_ANOTHER_USER_CAN_BE_MADE();
  SeedWithPort(std::to_string(port_));
  Program& window = StartWindow();
  const std::string storeBefore = ReadWholeFile(SettingsPath());

  StrangerDatagram stranger(port_, "PS=STRANGER\r\n");
  ASSERT_TRUE(stranger.Sent()) << "the child could not become nobody or send";
  ASSERT_TRUE(WindowSays("encoder port: refused a UDP datagram from 127.0.0.1:")) << WindowLog();
  const int own = Open(SOCK_DGRAM, "127.0.0.1", port_);
  ASSERT_GE(own, 0);
  EXPECT_EQ(Ask(own, "TA=0\r\n"), "+");
  close(own);
  EXPECT_EQ(stranger.Answered(), std::optional<bool>(false));

  EXPECT_NE(ReadWholeFile(dir_.File("window.log")).find("a program of user nobody"), std::string::npos)
      << WindowLog();
  EXPECT_EQ(Status("encoder_port_refused"), "1");
  EXPECT_EQ(Status("encoder_port_refused_last").rfind("UDP 127.0.0.1:", 0), 0u);
  EXPECT_EQ(Status("ps"), "OLD PS");
  EXPECT_EQ(ReadWholeFile(SettingsPath()), storeBefore);
  EXPECT_EQ(window.Poll(), std::nullopt);
}

// Once the allow-list names nobody, nobody's playout is served over TCP and UDP like this user's.
struct AllowedCase {
  const char* name;
  const char* command;
  const char* ps;
};
void PrintTo(const AllowedCase& c, std::ostream* os) { *os << c.name; }
class AllowedUser : public EncoderPortPeers, public ::testing::WithParamInterface<AllowedCase> {};

TEST_P(AllowedUser, IsServedOnceTheListNamesIt) {
  SKIP_UNLESS_ANOTHER_USER_CAN_BE_MADE();
  const AllowedCase& c = GetParam();
  SeedWithPort(std::to_string(port_));
  StartWindow();
  const ClientResult allow = Client({"--encoder-port-allow", "user:nobody"});
  ASSERT_EQ(allow.code, 0) << allow.output;
  EXPECT_EQ(Status("encoder_port_allow"), "user:nobody");
  EXPECT_EQ(StoredLine("EncoderPortAllow"), "user:nobody");

  const std::string log = dir_.File("guest.log");
  auto guest = StrangerRun(c.command, std::string("PS=") + c.ps + "\r\n", log);
  ASSERT_TRUE(WaitFor([&] { return !ReadWholeFile(log).empty(); }, *guest, kBound, milliseconds(5)))
      << "no answer" << WindowLog();
  EXPECT_EQ(ReadWholeFile(log), "+");
  EXPECT_EQ(Status("ps"), c.ps);
  EXPECT_EQ(Stored().at("PS"), c.ps);
  EXPECT_EQ(Status("encoder_port_refused"), "0");
}

const AllowedCase kAllowed[] = {
    {"Tcp", "socat -t60 - TCP:127.0.0.1:PORT", "GUEST T"},
    {"Udp", "socat -t60 - UDP:127.0.0.1:PORT", "GUEST U"},
};
std::string AllowedName(const ::testing::TestParamInfo<AllowedCase>& p) { return p.param.name; }
INSTANTIATE_TEST_SUITE_P(EncoderPortPeers, AllowedUser, ::testing::ValuesIn(kAllowed), AllowedName);

// Listening on every address takes an allow-list with machines in it. A program of this machine
// that comes from the machine's own network address is still judged by its user, even though that
// address is in the list: nobody's is refused, this user's served.
TEST_F(EncoderPortPeers, EveryAddressNeedsMachinesInTheListAndLocalProgramsStayJudgedByUser) {
  const std::optional<std::string> own = OwnNetworkAddress();
  if (!own) GTEST_SKIP() << "this machine has no network address other than loopback";
  SeedWithPort(std::to_string(port_));
  StartWindow();
  const std::string everywhere = "0.0.0.0:" + std::to_string(port_);

  ClientResult r = Client({"--encoder-port", everywhere});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("--encoder-port-allow"), std::string::npos) << r.output;
  EXPECT_EQ(Status("encoder_port"), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(Stored().at("EncoderPort"), std::to_string(port_));

  r = Client({"--encoder-port-allow", "user:nobody"});  // a user is no machine
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Client({"--encoder-port", everywhere}).code, 1);
  r = Client({"--encoder-port-allow", *own});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(StoredLine("EncoderPortAllow"), *own);
  r = Client({"--encoder-port", everywhere});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Status("encoder_port"), everywhere);
  EXPECT_EQ(Stored().at("EncoderPort"), everywhere);
  // While it listens there, the list keeps a machine.
  r = Client({"--encoder-port-allow", ""});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_EQ(Status("encoder_port_allow"), *own);

  const int mine = Open(SOCK_STREAM, *own, port_);
  ASSERT_GE(mine, 0);
  EXPECT_EQ(Ask(mine, "PS=MINE\r\n"), "+");
  close(mine);
  if (geteuid() == 0 && Nobody()) {
    const std::string log = dir_.File("stranger.log");
    auto stranger = StrangerRun("socat -t60 - TCP:" + *own + ":PORT", "PS=STRANGER\r\n", log);
    ASSERT_TRUE(stranger->WaitForExit(kBound).has_value());
    EXPECT_EQ(ReadWholeFile(log), "");
    EXPECT_EQ(Status("encoder_port_refused_last").rfind("TCP " + *own + ":", 0), 0u);
    EXPECT_EQ(Stored().at("PS"), "MINE");
  }
  // Back on loopback, the list may name no machine again.
  ASSERT_EQ(Client({"--encoder-port", std::to_string(port_)}).code, 0);
  r = Client({"--encoder-port-allow", ""});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Status("encoder_port_allow"), "");
  EXPECT_EQ(StoredLine("EncoderPortAllow"), "");
}

// A value that is refused changes nothing: the list in force, the store, --status. One that
// reads is stored and shown as the list it is.
TEST_F(EncoderPortPeers, TheListIsCheckedStoredAndShown) {
  SeedWithPort(std::to_string(port_), "198.51.100.0/24");
  StartWindow();
  const std::string storeBefore = ReadWholeFile(SettingsPath());
  struct Case {
    const char* value;
    const char* reason;
  };
  for (const Case& c : {Case{"user:skyfon-no-such-user", "no user 'skyfon-no-such-user'"},
                        Case{"192.0.2.300", "no address or network"},
                        Case{"playout.example.org", "no address or network"},
                        Case{"198.51.100.1/24", "the network is 198.51.100.0/24"},
                        Case{"10.0.0.0/33", "0 to 32"},
                        Case{"127.0.0.1", "loopback"},
                        Case{"192.0.2.10,,user:nobody", "empty entry"}}) {
    SCOPED_TRACE(c.value);
    const ClientResult r = Client({"--encoder-port-allow", c.value});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    EXPECT_EQ(ReadWholeFile(SettingsPath()), storeBefore);
  }
  EXPECT_EQ(Status("encoder_port_allow"), "198.51.100.0/24");

  const ClientResult r = Client({"--encoder-port-allow", " 2001:DB8::/32, user:nobody,192.0.2.10"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(StoredLine("EncoderPortAllow"), "user:nobody,2001:db8::/32,192.0.2.10");
  EXPECT_EQ(Status("encoder_port_allow"), "user:nobody,2001:db8::/32,192.0.2.10");
}

// A stored list that does not read is said once and not used (only this user's programs send),
// and stays in the store as it was; a port other than loopback stored without machines in the list
// listens, for this machine, and says so once.
TEST_F(EncoderPortPeers, StoredValuesThatDoNotFitAreSaidOnceAndTheStoreIsLeftAlone) {
  struct Case {
    std::string port;
    std::string allow;
    const char* said;
  };
  const std::string p = std::to_string(port_);
  for (const Case& c : {Case{p, "user:skyfon-no-such-user,192.0.2.10", "no user 'skyfon-no-such-user'"},
                        Case{p, "192.0.2.300", "no address or network"},
                        Case{"0.0.0.0:" + p, "", "names no other machine"}}) {
    SCOPED_TRACE(c.port + " / " + c.allow);
    std::filesystem::remove(dir_.File("window.log"));
    SeedWithPort(c.port, c.allow);
    Program& window = StartWindow();
    const std::string log = ReadWholeFile(dir_.File("window.log"));
    EXPECT_EQ(Count(log, c.said), 1u) << log;
    EXPECT_EQ(Status("encoder_port_allow"), "");
    EXPECT_EQ(Status("encoder_port"), c.port.find(':') == std::string::npos ? "127.0.0.1:" + p : c.port);
    const int own = Open(SOCK_STREAM, "127.0.0.1", port_);
    ASSERT_GE(own, 0);
    EXPECT_EQ(Ask(own, "TA=0\r\n"), "+");
    close(own);
    EXPECT_EQ(StoredLine("EncoderPort"), c.port);
    EXPECT_EQ(StoredLine("EncoderPortAllow"), c.allow.empty() ? "(none)" : c.allow);
    window.Send(SIGTERM);
    ASSERT_TRUE(window.WaitForExit(kBound).has_value());
  }
}

}  // namespace
}  // namespace skyfon::e2e
