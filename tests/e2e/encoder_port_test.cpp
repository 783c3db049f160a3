// The real program file of this build as a networked RDS encoder for a playout: real clients
// (socat and nc for ASCII lines over TCP and UDP, UECP frames from the tests' frame builder sent
// through socat or a socket of the test) against the encoder port of the running window on the
// simulated card. Each case checks the answers, the card's trace and the settings file; the bad
// inputs change neither, and the window answers meanwhile. Every wait ends on an event (an answer
// byte, a trace line, a closed connection, an exit), bounded only against a hang.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/runner/program_run.hpp"
#include "tests/e2e/runner/running_window.hpp"
#include "tests/support/uecp_frame_builder.hpp"

namespace skyfon::e2e {
namespace {

using Lines = std::vector<std::string>;
using skyfon::testing_support::UecpFrame;

constexpr bool k2005 = SKYFON_PROFILE == 2005;
constexpr milliseconds kBound{60000};
constexpr int kBoundSeconds = 60;

// What the card gets for each element alone.
Lines PsFrames(const std::string& ps) {
  if (!k2005) {
    std::string line = "i2c AC 00 50 53 30 30 01";
    for (const char c : ps) line += " " + Hex(static_cast<unsigned char>(c));
    return {line + " 02"};
  }
  Lines out;
  for (unsigned k = 0; k < 8; ++k) {
    out.push_back("i2c A0 00 " + Hex(16 + k) + " " +
                  Hex(k < ps.size() ? static_cast<unsigned char>(ps[k]) : 0));
  }
  return out;
}
Lines PtyFrames(unsigned pty) {
  if (k2005) return {"i2c A0 00 04 " + Hex(pty), "i2c A0 00 0E " + Hex(pty)};
  std::string line = "i2c AC 00 50 54 59 01";
  for (const char c : std::to_string(pty)) line += " " + Hex(static_cast<unsigned char>(c));
  return {line + " 02"};
}
Lines FlagFrames(const char* name2006, unsigned offset2005, unsigned v) {
  if (k2005) return {"i2c A0 00 " + Hex(offset2005) + " " + Hex(v)};
  std::string line = "i2c AC 00";
  for (const char* c = name2006; *c != '\0'; ++c) line += " " + Hex(static_cast<unsigned char>(*c));
  return {line + " 01 " + Hex('0' + v) + " 02"};
}

// How many times `part` stands in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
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

// A socket of the test, every read bounded.
int Open(int type, const char* host, int port) {
  const int fd = socket(AF_INET, type, 0);
  timeval limit{kBoundSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
bool SendAll(int fd, const QByteArray& bytes) {
  for (qsizetype at = 0; at < bytes.size();) {
    const ssize_t n = send(fd, bytes.constData() + at, static_cast<std::size_t>(bytes.size() - at),
                           MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += n;
  }
  return true;
}
// Reads until `count` bytes came, the peer closed, or the bound passed.
std::string Receive(int fd, std::size_t count) {
  std::string out;
  char buf[4096];
  while (out.size() < count) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}
// Whether the peer closed the connection (read gives its end or a reset) before the bound.
bool ClosedByPeer(int fd) {
  char c;
  const ssize_t n = recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Datagrams the kernel dropped at the UDP socket bound to `port` on the loopback address (its
// queue was full): the last column of its line in /proc/net/udp.
long UdpDrops(int port) {
  std::ifstream in("/proc/net/udp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string slot, address, field, last;
    fields >> slot >> address;
    if (address != local) continue;
    while (fields >> field) last = field;
    return std::stol(last);
  }
  return 0;
}

class EncoderPortRun : public RunningWindow {
 protected:
  void SetUp() override {
    RunningWindow::SetUp();
    port_ = FreePort();
  }
  void TearDown() override {
    for (const int fd : open_) close(fd);
    RunningWindow::TearDown();
  }

  // The usual seed with the port on the loopback address.
  void SeedWithPort() {
    Seed({{"Freq", "100.000MHz"}, {"PowerOn", "No"}, {"Power", "5"}, {"Stereo", "No"},
          {"PS", "OLD PS"}, {"RT", "Old RT"}, {"PTY", "1"}, {"TP", "0"}, {"MS", "1"},
          {"EncoderPort", std::to_string(port_)}});
  }

  // The usual seed with the port, and the window started: it answers and listens on the port.
  // FreePort() finds a port free and lets it go; until the window binds it, any socket of this
  // machine may take it (the outgoing port of another test's client, TCP or UDP), and the window
  // then says that it cannot listen and keeps the port off. Another free port is then set through
  // --encoder-port, as often as that happens.
  Program& StartWithPort() {
    SeedWithPort();
    Program& window = StartWindow();
    const auto listening = [this] { return Status("encoder_port") == "127.0.0.1:" + std::to_string(port_); };
    for (int attempt = 0; attempt < 20 && !listening(); ++attempt) {
      port_ = FreePort();
      Client({"--encoder-port", std::to_string(port_)});
    }
    EXPECT_TRUE(listening()) << WindowLog();
    return window;
  }

  // Runs a real peer (a shell command line: socat, nc) with `input` on its standard input, until
  // `answers` bytes came back from the window (or it ended); what it printed.
  std::string Peer(std::string command, const QByteArray& input, std::size_t answers) {
    const std::string in = dir_.File("peer-in-" + std::to_string(++runs_));
    std::ofstream(in, std::ios::binary).write(input.constData(), input.size());
    const std::string log = dir_.File("peer-" + std::to_string(runs_) + ".log");
    for (std::string::size_type at; (at = command.find("PORT")) != std::string::npos;) {
      command.replace(at, 4, std::to_string(port_));
    }
    Program peer("/bin/sh", Env(), log, {"-c", command + " < '" + in + "'"});
    WaitFor([&] { return ReadWholeFile(log).size() >= answers; }, peer, kBound, milliseconds(5));
    return ReadWholeFile(log);
  }

  int Keep(int fd) {
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }

  // Sends `bytes` on `fd`, then a frame every station takes with an RT of its own, and waits until
  // --status shows that RT: commands go out in the order they came, so whatever `bytes` asked has
  // been carried out by then.
  bool Fenced(int fd, const QByteArray& bytes) {
    const std::string rt = "fence " + std::to_string(++fences_);
    if (!SendAll(fd, bytes + UecpFrame().Rt(QByteArray::fromStdString(rt)).Bytes())) return false;
    return WaitFor([&] { return Status("rt") == rt; }, *window_, kBound, milliseconds(20));
  }

  int port_ = 0;
  std::vector<int> open_;
  int runs_ = 0;
  int fences_ = 0;
};

// ---------------------------------------------------------------------------------------------
// PS, RT, PTY, TP and MS over each way in.

struct WayCase {
  const char* name;
  const char* command;  // PORT stands for the port
  bool uecp;
};
void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class Ways : public EncoderPortRun, public ::testing::WithParamInterface<WayCase> {};

// The lines, or one frame with the five elements and a line after it whose answer says the frame
// has been taken (UECP itself is answered by nothing).
QByteArray Input(bool uecp) {
  if (!uecp) return "PS=SKYFON 1\r\nRT=Live on air\r\nPTY=11\r\nTP=1\r\nMS=0\r\n";
  return UecpFrame()
             .Sequence(1)
             .Ps("SKYFON 1")
             .Rt("Live on air")
             .Pty(11)
             .TaTp(false, true)
             .Ms(false)
             .Bytes() +
         "TA=0\r\n";
}

TEST_P(Ways, PsRtPtyTpAndMsReachTheCardAndTheStore) {
  const WayCase& c = GetParam();
  Program& window = StartWithPort();
  TraceFile trace(TracePath());
  const std::size_t before = trace.Lines().size();

  const std::string answers = Peer(c.command, Input(c.uecp), c.uecp ? 1 : 5);
  EXPECT_EQ(answers, c.uecp ? "+" : "+++++") << WindowLog();

  const Lines want = Join({PsFrames("SKYFON 1"), LiveRtFrames("Live on air"), PtyFrames(11),
                           FlagFrames("TP", 5, 1), FlagFrames("MS", 7, 0)});
  ASSERT_TRUE(trace.WaitForLines(before + want.size(), window, kBound)) << Numbered(trace.Lines());
  const Lines added(trace.Lines().begin() + static_cast<long>(before), trace.Lines().end());
  EXPECT_EQ(added, want) << Numbered(added);
  const Settings stored = Stored();
  EXPECT_EQ(stored.at("PS"), "SKYFON 1");
  EXPECT_EQ(stored.at("RT"), "Live on air");
  EXPECT_EQ(stored.at("PTY"), "11");
  EXPECT_EQ(stored.at("TP"), "1");
  EXPECT_EQ(stored.at("MS"), "0");
  EXPECT_EQ(Status("ps"), "SKYFON 1");
  EXPECT_EQ(Status("rt"), "Live on air");
}

const WayCase kWays[] = {
    {"TcpSocat", "socat -t60 - TCP:127.0.0.1:PORT", false},
    {"UdpSocat", "socat -t60 - UDP:127.0.0.1:PORT", false},
    {"TcpNc", "nc -N 127.0.0.1 PORT", false},
    {"UdpNc", "nc -u 127.0.0.1 PORT", false},
    {"UecpTcpSocat", "socat -t60 - TCP:127.0.0.1:PORT", true},
    {"UecpUdpSocat", "socat -t60 - UDP:127.0.0.1:PORT", true},
};
std::string WayName(const ::testing::TestParamInfo<WayCase>& p) { return p.param.name; }
INSTANTIATE_TEST_SUITE_P(EncoderPort, Ways, ::testing::ValuesIn(kWays), WayName);

// PI goes to the country code, area coverage and programme reference lists, and the card gets
// the two of them that it carries.
TEST_F(EncoderPortRun, PiSetsTheThreeListsAndTheCardGetsCountryCodeAndReference) {
  Program& window = StartWithPort();
  TraceFile trace(TracePath());
  const std::size_t before = trace.Lines().size();
  EXPECT_EQ(Peer("socat -t60 - TCP:127.0.0.1:PORT", "PI=C201\r\n", 1), "+");
  const Lines want = k2005 ? Lines{"i2c A0 00 08 0C", "i2c A0 00 09 01"}
                           : Lines{"i2c AC 00 43 43 45 41 01 31 31 02", "i2c AC 00 50 52 45 46 01 31 02"};
  ASSERT_TRUE(trace.WaitForLines(before + want.size(), window, kBound));
  const Lines added(trace.Lines().begin() + static_cast<long>(before), trace.Lines().end());
  EXPECT_EQ(added, want) << Numbered(added);
  const Settings stored = Stored();
  EXPECT_EQ(stored.at("PIC"), "11");
  EXPECT_EQ(stored.at("PIA"), "2");
  EXPECT_EQ(stored.at("PIP"), "1");
}

// ---------------------------------------------------------------------------------------------
// Bad input: its answer (none for a frame), nothing changed; a line after it on the same
// connection is taken as ever.

struct BadCase {
  const char* name;
  QByteArray bytes;
  const char* answers;  // with the probe line's '+' at the end
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

QByteArray BrokenStuffing() {
  QByteArray frame = UecpFrame().Ps("STUFFED").Bytes();
  frame.insert(3, QByteArray("\xFD\x07", 2));  // 0xFD followed by no code it can have
  return frame;
}
QByteArray OverlongFrame() {
  return QByteArray(1, '\xFE') + QByteArray(1200, 'A') + QByteArray(1, '\xFF');
}

class BadInput : public EncoderPortRun, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, ChangesNothingAndTheConnectionGoesOn) {
  const BadCase& c = GetParam();
  Program& window = StartWithPort();
  TraceFile trace(TracePath());
  const Lines traceBefore = trace.Lines();
  const std::string storeBefore = ReadWholeFile(SettingsPath());

  const std::string expected = c.answers;
  EXPECT_EQ(Peer("socat -t60 - TCP:127.0.0.1:PORT", c.bytes + "TA=0\r\n", expected.size()), expected);
  // Whatever a change would have sent or stored is there before --status is answered.
  EXPECT_EQ(Status("ps"), "OLD PS");
  EXPECT_EQ(trace.Lines(), traceBefore) << Numbered(trace.Lines());
  EXPECT_EQ(ReadWholeFile(SettingsPath()), storeBefore);
  EXPECT_EQ(window.Poll(), std::nullopt) << "the window ended";
}

const BadCase kBad[] = {
    {"OverlongLine", "RT=" + QByteArray(600, 'x') + "\r\n", "-+"},
    {"UnknownCommand", "DI=3\r\n", "!+"},
    {"NoCommand", "hello\r\n", "!+"},
    {"PtyBeyond31", "PTY=32\r\n", "-+"},
    {"PiCountryCodeZero", "PI=0201\r\n", "-+"},
    {"TrafficAnnouncement", "TA=1\r\n", "-+"},
    {"PsLongerThanItsField", "PS=NINE CHRS\r\n", "-+"},
    {"RtTheCardCannotCarry", "RT=\xE6\x97\xA5\xE6\x9C\xAC\r\n", "-+"},
    {"FrameWithBadCrc", UecpFrame().Ps("BAD CRC").Crc(0x1234).Bytes(), "+"},
    {"FrameWithBrokenStuffing", BrokenStuffing(), "+"},
    {"OverlongFrame", OverlongFrame(), "+"},
    {"FrameWithWrongLength", UecpFrame().Ps("BAD MFL").MessageLength(3).Bytes(), "+"},
    {"FrameWithUnknownElement", UecpFrame().Element(QByteArray("\x30\x00\x00\x01", 4)).Bytes(), "+"},
    {"FramePtyBeyond31", UecpFrame().Pty(40).Bytes(), "+"},
};
std::string BadName(const ::testing::TestParamInfo<BadCase>& p) { return p.param.name; }
INSTANTIATE_TEST_SUITE_P(EncoderPort, BadInput, ::testing::ValuesIn(kBad), BadName);

// A datagram never continues in the next one: the first half of a frame is a frame cut short
// (refused, unanswered), the second half, which starts with text, an unknown line ('!'). Neither
// changes anything.
TEST_F(EncoderPortRun, HalfAFrameInADatagramChangesNothing) {
  Program& window = StartWithPort();
  TraceFile trace(TracePath());
  const Lines traceBefore = trace.Lines();
  const int udp = Keep(Open(SOCK_DGRAM, "127.0.0.1", port_));
  ASSERT_GE(udp, 0);
  const QByteArray frame = UecpFrame().Ps("HALVES").Bytes();
  ASSERT_TRUE(SendAll(udp, frame.left(frame.size() / 2)));
  ASSERT_TRUE(SendAll(udp, frame.mid(frame.size() / 2)));
  ASSERT_TRUE(SendAll(udp, "TA=0\r\n"));
  EXPECT_EQ(Receive(udp, 1), "!");
  EXPECT_EQ(Receive(udp, 1), "+");
  EXPECT_EQ(Status("ps"), "OLD PS");
  EXPECT_EQ(trace.Lines(), traceBefore) << Numbered(trace.Lines());
  EXPECT_EQ(Stored().at("PS"), "OLD PS");
  EXPECT_EQ(window.Poll(), std::nullopt);
}

// The station sends no traffic announcement: TA=1 is refused wherever it comes (alone, while
// other values wait for their turn, over UDP), and replaces no TA=0 that waits.
TEST_F(EncoderPortRun, TrafficAnnouncementIsRefusedWhereverItComes) {
  SeedWithPort();
  Program& window = StartWindow();
  const int tcp = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  ASSERT_GE(tcp, 0);
  ASSERT_TRUE(SendAll(tcp, "TA=1\r\n"));
  EXPECT_EQ(Receive(tcp, 1), "-");
  // One write: the TP goes out at once, the rest waits for its turn.
  ASSERT_TRUE(SendAll(tcp, "TP=1\r\nTA=0\r\nTA=1\r\n"));
  EXPECT_EQ(Receive(tcp, 3), "++-");
  const int udp = Keep(Open(SOCK_DGRAM, "127.0.0.1", port_));
  ASSERT_GE(udp, 0);
  ASSERT_TRUE(SendAll(udp, "TA=1\r\n"));
  EXPECT_EQ(Receive(udp, 1), "-");
  EXPECT_EQ(window.Poll(), std::nullopt);
}

// A settings file that its owner made read-only: each value of a burst is shown and sent, not
// stored, and its line says so ('/'): the first, which goes out at once, and those that wait for
// their turn, also one replaced while it waited. The store holds none of them.
TEST_F(EncoderPortRun, EachLineOfABurstTheStoreRefusesSaysSo) {
  SeedWithPort();
  Program& window = StartWindow();
  TraceFile trace(TracePath());
  const std::size_t before = trace.Lines().size();
  std::filesystem::permissions(SettingsPath(), std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace);
  const std::string storeBefore = ReadWholeFile(SettingsPath());
  const int fd = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  ASSERT_GE(fd, 0);
  // One write: the lines arrive together, and all but the first wait for their turn.
  ASSERT_TRUE(SendAll(fd, "PS=BURST 1\r\nPTY=11\r\nMS=0\r\nPS=BURST 2\r\nPS=BURST 3\r\n"));
  EXPECT_EQ(Receive(fd, 5), "/////") << WindowLog();
  EXPECT_EQ(ReadWholeFile(SettingsPath()), storeBefore);
  EXPECT_EQ(Status("ps"), "BURST 3");
  // The card gets what the window shows: the newest PS whole, last.
  const Lines last = PsFrames("BURST 3");
  EXPECT_TRUE(trace.WaitUntil(
      [&](const Lines& lines) {
        return lines.size() >= before + last.size() &&
               Lines(lines.end() - static_cast<long>(last.size()), lines.end()) == last;
      },
      window, kBound))
      << Numbered(trace.Lines());
}

// ---------------------------------------------------------------------------------------------
// UECP addresses and data sets.

struct AddressedCase {
  const char* name;
  std::uint16_t site;
  std::uint8_t encoder;
  std::uint8_t dataSet;
  bool clockFirst;  // a clock element before the PS
  const char* ps;   // eight characters
  bool taken;
};

// The station at site 5, encoder 3 takes frames sent to it, to every site (0) or every encoder
// at its site (0), and of those only the elements for the current data set or all of them.
// Elements it does not carry (a clock) are stepped over.
TEST_F(EncoderPortRun, OnlyFramesForThisEncoderAndItsDataSetChangeIt) {
  Seed({{"PS", "OLD PS"}, {"EncoderPort", std::to_string(port_)}, {"EncoderSiteAddress", "5"},
        {"EncoderAddress", "3"}});
  StartWindow();
  const AddressedCase cases[] = {
      {"to this site and encoder", 5, 3, 0x00, false, "SITE 5/3", true},
      {"to every site", 0, 3, 0x00, false, "SITE 0/3", true},
      {"to every encoder at this site", 5, 0, 0x00, false, "SITE 5/0", true},
      {"to everyone", 0, 0, 0x00, false, "SITE 0/0", true},
      {"to another site", 6, 3, 0x00, false, "SITE 6/3", false},
      {"to another encoder", 5, 4, 0x00, false, "SITE 5/4", false},
      {"to every encoder at another site", 6, 0, 0x00, false, "SITE 6/0", false},
      {"for all data sets", 5, 3, 0xFF, false, "DSN  255", true},
      {"for data set 1", 5, 3, 0x01, false, "DSN    1", false},
      {"for all but the current data set", 5, 3, 0xFE, false, "DSN  254", false},
      {"after a clock", 5, 3, 0x00, true, "CLOCKED!", true},
  };
  // Year, month, day, hour, minute, second, centisecond, local time offset.
  const QByteArray clock("\x0D\x1A\x03\x0E\x0F\x09\x1A\x35\x02", 9);
  const int fd = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  ASSERT_GE(fd, 0);
  std::string shown = "OLD PS";
  for (const AddressedCase& c : cases) {
    SCOPED_TRACE(c.name);
    UecpFrame frame = UecpFrame().Address(c.site, c.encoder);
    if (c.clockFirst) frame.Element(clock);
    frame.Ps(c.ps, c.dataSet);
    ASSERT_TRUE(Fenced(fd, frame.Bytes()));
    if (c.taken) shown = c.ps;
    EXPECT_EQ(Status("ps"), shown);
    EXPECT_EQ(Stored().at("PS"), shown);
  }
}

// The addresses are set by their commands, stored, shown, and used for the frames that come; a
// value that is no address is refused and changes nothing.
TEST_F(EncoderPortRun, SiteAndEncoderAddressesAreSetStoredAndShownAndBadOnesRefused) {
  SeedWithPort();
  StartWindow();
  EXPECT_EQ(Status("encoder_site_address"), "0");
  EXPECT_EQ(Status("encoder_address"), "0");
  const int fd = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  ASSERT_GE(fd, 0);
  // As shipped: a frame to any address is taken.
  ASSERT_TRUE(Fenced(fd, UecpFrame().Address(1023, 63).Ps("ANY ADDR").Bytes()));
  EXPECT_EQ(Status("ps"), "ANY ADDR");

  for (const auto& [option, value] : {std::pair{"--encoder-site-address", "517"},
                                      std::pair{"--encoder-address", "42"}}) {
    const ClientResult r = Client({option, value});
    EXPECT_EQ(r.code, 0) << option << ": " << r.output;
  }
  EXPECT_EQ(Status("encoder_site_address"), "517");
  EXPECT_EQ(Status("encoder_address"), "42");
  EXPECT_EQ(Stored().at("EncoderSiteAddress"), "517");
  EXPECT_EQ(Stored().at("EncoderAddress"), "42");

  const std::string storeBefore = ReadWholeFile(SettingsPath());
  const struct {
    const char* option;
    const char* value;
    const char* said;
  } refused[] = {
      {"--encoder-site-address", "1024", "no site address"},
      {"--encoder-site-address", "-1", "no site address"},
      {"--encoder-site-address", "5x", "no site address"},
      {"--encoder-site-address", "", "no site address"},
      {"--encoder-site-address", " 5", "no site address"},
      {"--encoder-address", "64", "no encoder address"},
      {"--encoder-address", "0x3", "no encoder address"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    const ClientResult r = Client({c.option, c.value});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << "one line: " << r.output;
  }
  EXPECT_EQ(ReadWholeFile(SettingsPath()), storeBefore);
  EXPECT_EQ(Status("encoder_site_address"), "517");
  EXPECT_EQ(Status("encoder_address"), "42");

  // Now only frames to site 517 (or every site) and encoder 42 (or every encoder) are taken.
  ASSERT_TRUE(Fenced(fd, UecpFrame().Address(1023, 63).Ps("ELSEWHER").Bytes()));
  EXPECT_EQ(Status("ps"), "ANY ADDR");
  ASSERT_TRUE(Fenced(fd, UecpFrame().Address(517, 42).Ps("OURS").Bytes()));
  EXPECT_EQ(Status("ps"), "OURS    ");
}

TEST_F(EncoderPortRun, WithoutARunningCopyTheAddressCommandsSaySo) {
  EXPECT_EQ(Client({"--encoder-site-address", "5"}).code, 2);
  EXPECT_EQ(Client({"--encoder-address", "3"}).code, 2);
}

// A stored address that is no address is said once at the start; 0 is used (every frame is
// taken) and the store keeps what it holds.
TEST_F(EncoderPortRun, ABadStoredAddressIsSaidOnceAndZeroIsUsed) {
  const struct {
    const char* setting;
    const char* stored;
    const char* status;
  } cases[] = {
      {"EncoderSiteAddress", "banana", "encoder_site_address"},
      {"EncoderSiteAddress", "1024", "encoder_site_address"},
      {"EncoderAddress", "-3", "encoder_address"},
      {"EncoderAddress", "64", "encoder_address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + "=" + c.stored);
    std::filesystem::remove(dir_.File("window.log"));
    Seed({{"PS", "OLD PS"}, {"EncoderPort", std::to_string(port_)}, {c.setting, c.stored}});
    Program& window = StartWindow();
    EXPECT_EQ(Status(c.status), "0");
    const std::string log = ReadWholeFile(dir_.File("window.log"));
    EXPECT_EQ(Occurrences(log, c.setting), 1u) << log;
    EXPECT_EQ(Stored().at(c.setting), c.stored);
    const int fd = Open(SOCK_STREAM, "127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(Fenced(fd, UecpFrame().Address(9, 9).Ps("TAKEN").Bytes()));
    close(fd);
    EXPECT_EQ(Status("ps"), "TAKEN   ");
    window.Send(SIGTERM);
    ASSERT_TRUE(window.WaitForExit(kBound).has_value());
  }
}

// ---------------------------------------------------------------------------------------------
// Load.

// A client that sends nothing, and one that stops in the middle of a line, hold nothing up and
// are dropped; what the second began is never applied.
TEST_F(EncoderPortRun, SilentClientsAreDroppedAndHoldNothingUp) {
  StartWithPort();
  const int silent = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  const int halfway = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  const int second = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  ASSERT_GE(silent, 0);
  ASSERT_GE(halfway, 0);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(SendAll(halfway, "PS=HALFWA"));
  // A complete line, then half of the next: dropped after the same 5 seconds, not kept for the
  // 15 minutes of a client that is quiet between lines (a bound that the 60 seconds of each read
  // here tell apart).
  ASSERT_TRUE(SendAll(second, "TA=0\r\nPS=SECOND"));
  EXPECT_EQ(Receive(second, 1), "+");
  // Meanwhile the window and the port serve others.
  EXPECT_EQ(Status("ps"), "OLD PS");
  EXPECT_EQ(Peer("socat -t60 - TCP:127.0.0.1:PORT", "TP=1\r\n", 1), "+");
  EXPECT_TRUE(ClosedByPeer(silent));
  EXPECT_TRUE(ClosedByPeer(halfway));
  EXPECT_TRUE(ClosedByPeer(second)) << "a client that stopped in its second line was kept";
  EXPECT_EQ(Status("ps"), "OLD PS");
  EXPECT_EQ(Stored().at("PS"), "OLD PS");
}

// At most eight clients at once: a ninth is closed at once, unanswered; the eight are served, and
// once one has gone another is taken.
TEST_F(EncoderPortRun, ClientsBeyondTheBoundAreClosedAtOnce) {
  StartWithPort();
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(Keep(Open(SOCK_STREAM, "127.0.0.1", port_)));
    ASSERT_GE(held.back(), 0);
    // Each is taken before the next comes: its line is answered.
    ASSERT_TRUE(SendAll(held.back(), "TA=0\r\n"));
    ASSERT_EQ(Receive(held.back(), 1), "+") << "client " << i;
  }
  const int ninth = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  ASSERT_GE(ninth, 0);
  SendAll(ninth, "PS=NINTH\r\n");
  EXPECT_TRUE(ClosedByPeer(ninth));
  ASSERT_TRUE(SendAll(held[3], "PS=FOURTH\r\n"));
  EXPECT_EQ(Receive(held[3], 1), "+");
  shutdown(held[0], SHUT_WR);
  EXPECT_TRUE(ClosedByPeer(held[0]));
  // The window has let the first one go once it answers a line of a new client.
  bool taken = false;
  for (int attempt = 0; attempt < 100 && !taken; ++attempt) {
    const int next = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
    taken = next >= 0 && SendAll(next, "TA=0\r\n") && Receive(next, 1) == "+";
  }
  EXPECT_TRUE(taken);
  EXPECT_EQ(Stored().at("PS"), "FOURTH");
}

// A flood of radiotexts: every line is answered, the window answers --status meanwhile, and the
// card ends with the last text whole.
TEST_F(EncoderPortRun, AFloodIsRateLimitedAndTheNewestTextWins) {
  Program& window = StartWithPort();
  constexpr int kLines = 3000;
  QByteArray flood;
  for (int i = 0; i < kLines; ++i) flood += "RT=Song number " + QByteArray::number(i) + "\r\n";
  const int fd = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  ASSERT_GE(fd, 0);
  TraceFile trace(TracePath());
  // The flood goes out from a thread of its own, its answers are read by another, while the test
  // asks the window for its state.
  std::string answers;
  std::thread reader([&] { answers = Receive(fd, kLines); });
  bool sent = false;
  std::thread writer([&] { sent = SendAll(fd, flood); });
  EXPECT_EQ(Client({"--status"}).code, 0) << "the window did not answer during the flood";
  writer.join();
  EXPECT_TRUE(sent);
  reader.join();
  EXPECT_EQ(answers, std::string(kLines, '+'));
  const std::string last = "Song number " + std::to_string(kLines - 1);
  EXPECT_TRUE(trace.WaitUntil(
      [&](const Lines& lines) {
        const Lines want = LiveRtFrames(last);
        return lines.size() >= want.size() && Lines(lines.end() - static_cast<long>(want.size()),
                                                     lines.end()) == want;
      },
      window, kBound))
      << Numbered(Lines(trace.Lines().end() - std::min<long>(70, static_cast<long>(trace.Lines().size())),
                        trace.Lines().end()));
  EXPECT_EQ(Stored().at("RT"), last);
  EXPECT_EQ(Status("rt"), last);
}

// A burst of datagrams far past every bound of a turn, queued before the window reads any:
// every datagram the kernel kept for the window is answered, and datagrams after it still are.
TEST_F(EncoderPortRun, ABurstOfDatagramsPastEveryBoundIsReadAndTheSocketStaysAwake) {
  Program& window = StartWithPort();
  const int burst = Keep(Open(SOCK_DGRAM, "127.0.0.1", port_));
  const int later = Keep(Open(SOCK_DGRAM, "127.0.0.1", port_));
  ASSERT_GE(burst, 0);
  ASSERT_GE(later, 0);
  // Room for every answer of the burst until it is read.
  const int room = 1 << 20;
  setsockopt(burst, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  constexpr int kDatagrams = 500;
  // The window stopped while the burst is sent: all of it waits in the socket's queue at once.
  ASSERT_TRUE(window.Send(SIGSTOP));
  for (int i = 0; i < kDatagrams; ++i) ASSERT_TRUE(SendAll(burst, "TA=0\r\n"));
  ASSERT_TRUE(window.Send(SIGCONT));
  // Each datagram that the kernel kept for the window is answered (each read bounded).
  std::string answers;
  char buf[256];
  while (static_cast<long>(answers.size()) + UdpDrops(port_) < kDatagrams) {
    const ssize_t n = recv(burst, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << "the window stopped reading datagrams after " << answers.size() << " ("
                    << UdpDrops(port_) << " dropped by the kernel)";
    answers.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(answers, std::string(answers.size(), '+'));
  EXPECT_EQ(static_cast<long>(answers.size()) + UdpDrops(port_), kDatagrams);
  // And those that come after it.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(SendAll(later, "PS=AFTER\r\n"));
    ASSERT_EQ(Receive(later, 1), "+") << "the window no longer reads datagrams (round " << round << ")";
  }
  EXPECT_EQ(Status("ps"), "AFTER");
  EXPECT_EQ(window.Poll(), std::nullopt);
}

// Datagrams of every size up to the largest UDP payload: each is taken whole (the line across
// byte 1036, where the window used to cut, reaches the card and the store whole) and all its
// answers come back in one datagram.
TEST_F(EncoderPortRun, DatagramsPastEverySizeAreTakenWholeAndAnsweredInOneDatagram) {
  Program& window = StartWithPort();
  const int udp = Keep(Open(SOCK_DGRAM, "127.0.0.1", port_));
  ASSERT_GE(udp, 0);
  TraceFile trace(TracePath());
  struct Case {
    int size;
    QByteArray datagram;
    std::string answers;
    std::string ps;
  };
  std::vector<Case> cases;
  {
    QByteArray d;
    for (int i = 0; i < 518; ++i) d += "X\n";
    cases.push_back({1036, d, std::string(518, '!'), ""});
  }
  for (const int size : {1037, 4096, 65507}) {
    const std::string ps = ("SIZE" + std::to_string(size)).substr(0, 8);
    QByteArray d;
    int lines = 0;
    for (; d.size() < 1026; ++lines) d += "TA=0\r\n";
    d += QByteArray("PS=") + ps.c_str();
    ++lines;
    if (d.size() < size) d += "\r\n";
    for (; d.size() + 6 <= size; ++lines) d += "TA=0\r\n";
    while (d.size() < size) d += "\n";
    ASSERT_EQ(d.size(), size);
    cases.push_back({size, d, std::string(static_cast<std::size_t>(lines), '+'), ps});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::size_t before = trace.Lines().size();
    ASSERT_TRUE(SendAll(udp, c.datagram));
    std::string reply(65536, '\0');
    const ssize_t n = recv(udp, reply.data(), reply.size(), 0);
    ASSERT_GT(n, 0);
    reply.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(reply.size(), c.answers.size());
    EXPECT_EQ(reply, c.answers);
    if (!c.ps.empty()) {
      ASSERT_TRUE(trace.WaitForLines(before + PsFrames(c.ps).size(), window, kBound));
      EXPECT_EQ(Status("ps"), c.ps);
      EXPECT_EQ(Stored().at("PS"), c.ps);
    } else {
      EXPECT_EQ(Status("ps"), "OLD PS");
    }
    // Nothing more came for it (the window has answered --status since).
    EXPECT_LT(recv(udp, reply.data(), reply.size(), MSG_DONTWAIT), 0) << "a second answer datagram";
  }
}

// A line without its end at the end of a TCP connection (the sender shut its side) is a complete
// line, as at the end of a datagram.
TEST_F(EncoderPortRun, ALastLineWithoutItsEndIsTakenAtTheEndOfTheConnection) {
  Program& window = StartWithPort();
  TraceFile trace(TracePath());
  const std::size_t before = trace.Lines().size();
  // nc -N shuts its side at the end of its input; the window closes then, with an answer or not.
  const std::string answers = Peer("nc -N 127.0.0.1 PORT", "PS=NOEND", 1);
  EXPECT_TRUE(answers.empty() || answers == "+") << answers;
  ASSERT_TRUE(trace.WaitForLines(before + PsFrames("NOEND").size(), window, kBound))
      << Numbered(trace.Lines()) << WindowLog();
  const Lines added(trace.Lines().begin() + static_cast<long>(before), trace.Lines().end());
  EXPECT_EQ(added, PsFrames("NOEND"));
  EXPECT_EQ(Status("ps"), "NOEND");
  EXPECT_EQ(Stored().at("PS"), "NOEND");
}

// A client that sends and never reads its answers: the window goes on answering others, and
// the client, once it reads, gets an answer to each of its lines, in order.
TEST_F(EncoderPortRun, AClientThatNeverReadsHoldsNothingUpAndIsAnsweredWhenItReads) {
  StartWithPort();
  const int fd = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  ASSERT_GE(fd, 0);
  constexpr int kLines = 200000;
  QByteArray flood;
  for (int i = 0; i < kLines; ++i) flood += "TA=0\r\n";
  bool sent = false;
  std::thread writer([&] { sent = SendAll(fd, flood); });
  // It has not read a byte yet; others are served meanwhile.
  EXPECT_EQ(Status("ps"), "OLD PS");
  EXPECT_EQ(Peer("socat -t60 - TCP:127.0.0.1:PORT", "PS=OTHER\r\n", 1), "+");
  const std::string answers = Receive(fd, kLines);
  writer.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(answers, std::string(kLines, '+'));
  EXPECT_EQ(Status("ps"), "OTHER");
}

// ---------------------------------------------------------------------------------------------
// Off by default; on the loopback address unless told otherwise; set by --encoder-port.

std::optional<std::string> OtherAddress() {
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

TEST_F(EncoderPortRun, OffByDefaultThenOnTheLoopbackAddressOnlyThenOffAgain) {
  Seed({{"PS", "OLD PS"}});
  StartWindow();
  EXPECT_EQ(Status("encoder_port"), "off");
  EXPECT_LT(Open(SOCK_STREAM, "127.0.0.1", port_), 0);

  const ClientResult on = Client({"--encoder-port", std::to_string(port_)});
  ASSERT_EQ(on.code, 0) << on.output;
  EXPECT_EQ(Status("encoder_port"), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(Stored().at("EncoderPort"), std::to_string(port_));
  const int fd = Keep(Open(SOCK_STREAM, "127.0.0.1", port_));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "PS=ON LOOP\r\n"));
  EXPECT_EQ(Receive(fd, 1), "+");
  if (const std::optional<std::string> other = OtherAddress()) {
    EXPECT_LT(Open(SOCK_STREAM, other->c_str(), port_), 0) << "reached through " << *other;
  }

  const ClientResult bad = Client({"--encoder-port", "70000"});
  EXPECT_EQ(bad.code, 1) << bad.output;
  EXPECT_NE(bad.output.find("no encoder port"), std::string::npos) << bad.output;
  EXPECT_EQ(Stored().at("EncoderPort"), std::to_string(port_));

  ASSERT_EQ(Client({"--encoder-port", "off"}).code, 0);
  EXPECT_EQ(Status("encoder_port"), "off");
  EXPECT_EQ(Stored().at("EncoderPort"), "off");
  EXPECT_TRUE(ClosedByPeer(fd));
  EXPECT_LT(Open(SOCK_STREAM, "127.0.0.1", port_), 0);
}

TEST_F(EncoderPortRun, WithoutARunningCopyTheCommandSaysSo) {
  const ClientResult r = Client({"--encoder-port", std::to_string(port_)});
  EXPECT_EQ(r.code, 2) << r.output;
}

// A stored value that is no port, and a port another program holds: said once, the port stays
// off, the window runs.
TEST_F(EncoderPortRun, ABadStoredValueOrATakenPortIsSaidOnceAndTheWindowRuns) {
  struct Case {
    std::string stored;
    const char* said;
  };
  const int taken = Keep(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  for (const Case& c : {Case{"banana", "no encoder port"}, Case{"[::1:5000", "no encoder port"},
                        Case{std::to_string(port_), "cannot listen"}}) {
    SCOPED_TRACE(c.stored);
    std::filesystem::remove(dir_.File("window.log"));
    Seed({{"PS", "OLD PS"}, {"EncoderPort", c.stored}});
    Program& window = StartWindow();
    EXPECT_EQ(Status("encoder_port"), "off");
    const std::string log = ReadWholeFile(dir_.File("window.log"));
    EXPECT_EQ(Occurrences(log, c.said), 1u) << log;
    EXPECT_EQ(Stored().at("EncoderPort"), c.stored);
    window.Send(SIGTERM);
    ASSERT_TRUE(window.WaitForExit(kBound).has_value());
  }
}

}  // namespace
}  // namespace skyfon::e2e
