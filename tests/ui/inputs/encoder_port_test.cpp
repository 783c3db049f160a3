// The encoder port alone (no window): its sockets on the loopback address with clients of the
// test (POSIX sockets, so that a client can send past every bound without the port's loop running,
// and never read), and a handler that answers each command at once. What the port must hold
// under load: every datagram read, after any burst; a datagram taken whole and answered in one
// datagram; a client that reads nothing not read past a bound; one turn of the loop bounded over
// all clients together, none of them starving; a line begun taken at the end of a connection; a
// client that stops in a line dropped after the silent bound. Every wait ends on an event, bounded
// only against a hang.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ui/inputs/encoder_port.hpp"

namespace skyfon::inputs {
namespace {

using Element = StationCommand::Element;

constexpr int kBoundMs = 60000;

class CoreApplication : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[24] = "encoder_port_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};
[[maybe_unused]] ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new CoreApplication);

// Runs the loop until `done` holds or the bound passes; whether it holds.
bool RunUntil(const std::function<bool()>& done, int boundMs = kBoundMs) {
  QElapsedTimer bound;
  bound.start();
  while (!done()) {
    if (bound.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A client socket of the test on the loopback address, non-blocking.
int Client(int type, quint16 port) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Sends what the socket takes now; how much.
std::size_t SendSome(int fd, const QByteArray& bytes, std::size_t from) {
  if (from >= static_cast<std::size_t>(bytes.size())) return 0;
  const ssize_t n = send(fd, bytes.constData() + from, static_cast<std::size_t>(bytes.size()) - from,
                         MSG_NOSIGNAL);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// What has come on the socket so far (a stream), without waiting.
std::string Drain(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The next datagram on the socket, if one has come.
std::optional<std::string> NextDatagram(int fd) {
  std::string buf(65536, '\0');
  const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Whether the peer has closed the connection (its end or a reset), without waiting.
bool PeerClosed(int fd) {
  char c;
  const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Datagrams the kernel dropped at the UDP socket bound to `port` on the loopback address (its
// queue was full): the last column of /proc/net/udp. 0 where the file is not there.
long UdpDrops(quint16 port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, address, field, last;
    fields >> slot >> address;
    if (address != local) continue;
    while (fields >> field) last = field;
    return std::stol(last);
  }
  return 0;
}

// A port on a free port of the loopback address whose commands are answered at once (Done), with
// what it applied and what its checks saw.
class PortTest : public ::testing::Test {
 protected:
  void Start(const TEncoderPort::Limits& limits = {}) {
    port_ = std::make_unique<TEncoderPort>(limits, nullptr);
    port_->SetVet([this](const StationCommand& c) {
      ++taken_;
      lines_.push_back(c);
      vetted_.push_back(c);
      return LineReply::Done;
    });
    QObject::connect(port_.get(), &TEncoderPort::command, port_.get(),
                     [this](quint64 ticket, const StationCommand& c) {
                       if (ticket != 0) {
                         ++taken_;
                         lines_.push_back(c);
                       }
                       applied_.push_back(c);
                       port_->Answer(ticket, LineReply::Done);
                     });
    ASSERT_FALSE(port_->Listen({QHostAddress(QHostAddress::LocalHost), 0}).has_value());
    number_ = port_->Listening()->port;
  }
  void TearDown() override {
    for (const int fd : fds_) close(fd);
    port_.reset();
  }
  int Keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  bool Applied(Element e, const QString& text) const {
    return std::any_of(applied_.begin(), applied_.end(),
                       [&](const StationCommand& c) { return c.element == e && c.text == text; }) ||
           std::any_of(vetted_.begin(), vetted_.end(),
                       [&](const StationCommand& c) { return c.element == e && c.text == text; });
  }

  std::unique_ptr<TEncoderPort> port_;
  quint16 number_ = 0;
  std::vector<int> fds_;
  std::vector<StationCommand> applied_;  // emitted to the window
  std::vector<StationCommand> vetted_;   // answered by the checks while they waited their turn
  std::vector<StationCommand> lines_;    // the commands of lines, as they were taken
  long taken_ = 0;                       // lines taken (each is vetted or applied)
};

// ---------------------------------------------------------------------------------------------
// UDP

// A burst far past every bound, queued before the port's loop runs: every datagram the kernel kept
// is read and answered, and datagrams after it still are.
TEST_F(PortTest, ABurstOfDatagramsPastEveryBoundIsReadAndTheSocketStaysAwake) {
  Start();
  const int burst = Keep(Client(SOCK_DGRAM, number_));
  const int later = Keep(Client(SOCK_DGRAM, number_));
  ASSERT_GE(burst, 0);
  ASSERT_GE(later, 0);
  constexpr int kDatagrams = 500;
  int sent = 0;
  for (int i = 0; i < kDatagrams; ++i) sent += send(burst, "TA=0\r\n", 6, 0) == 6 ? 1 : 0;
  ASSERT_EQ(sent, kDatagrams);
  std::string answers;
  ASSERT_TRUE(RunUntil([&] {
    answers += Drain(burst);
    return static_cast<long>(answers.size()) + UdpDrops(number_) >= kDatagrams;
  })) << answers.size() << " answers, " << UdpDrops(number_) << " dropped by the kernel";
  EXPECT_EQ(answers, std::string(answers.size(), '+'));
  // Far past the bounds: the port has read more than a turn's worth.
  EXPECT_GT(answers.size(), 128u);
  RecordProperty("answered", static_cast<int>(answers.size()));
  RecordProperty("dropped", static_cast<int>(UdpDrops(number_)));
  // Then one more, several times over, from another sender.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(send(later, "PS=LATER\r\n", 10, 0), 10);
    std::string answer;
    ASSERT_TRUE(RunUntil([&] { return !(answer += Drain(later)).empty(); }))
        << "the port no longer reads datagrams (round " << round << ")";
    EXPECT_EQ(answer, "+");
  }
  EXPECT_TRUE(Applied(Element::Ps, QStringLiteral("LATER")));
}

// Datagrams of every size up to the largest UDP payload: each is taken whole (the line across
// byte 1036, where the port used to cut, is taken with its whole value) and all its answers come
// back in one datagram, never more bytes than it had.
TEST_F(PortTest, DatagramsPastEverySizeAreTakenWholeAndAnsweredInOneDatagram) {
  Start();
  const int fd = Keep(Client(SOCK_DGRAM, number_));
  ASSERT_GE(fd, 0);
  int one = 65536 * 4;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
  struct Case {
    int size;
    QByteArray datagram;
    std::string answers;
    QString ps;
  };
  std::vector<Case> cases;
  // 518 short lines in 1036 bytes: one answer datagram of 518 characters.
  {
    QByteArray d;
    for (int i = 0; i < 518; ++i) d += "X\n";
    cases.push_back({1036, d, std::string(518, '!'), {}});
  }
  for (const int size : {1037, 4096, 65507}) {
    // TA=0 lines up to byte 1026, then a PS line across byte 1036, then TA=0 lines to the size
    // (blank line ends as padding); the last line of the 1037-byte one ends with the datagram.
    const QString ps = QStringLiteral("SIZE%1").arg(size).left(8);
    QByteArray d;
    int lines = 0;
    for (; d.size() < 1026; ++lines) d += "TA=0\r\n";
    d += "PS=" + ps.toLatin1();
    ++lines;
    if (d.size() < size) d += "\r\n";
    while (d.size() + 6 <= size) {
      d += "TA=0\r\n";
      ++lines;
    }
    while (d.size() < size) d += "\n";
    ASSERT_EQ(d.size(), size);
    cases.push_back({size, d, std::string(static_cast<std::size_t>(lines), '+'), ps});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(send(fd, c.datagram.constData(), static_cast<std::size_t>(c.datagram.size()), 0), c.size);
    std::optional<std::string> reply;
    ASSERT_TRUE(RunUntil([&] { return (reply = NextDatagram(fd)).has_value(); }));
    EXPECT_EQ(reply->size(), c.answers.size());
    EXPECT_EQ(*reply, c.answers);
    if (!c.ps.isEmpty()) {
      EXPECT_TRUE(Applied(Element::Ps, c.ps));
      EXPECT_FALSE(Applied(Element::Ps, c.ps.left(7)));
    }
    // One datagram only.
    for (int pass = 0; pass < 20; ++pass) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(NextDatagram(fd), std::nullopt);
  }
}

// ---------------------------------------------------------------------------------------------
// TCP

// A client that sends and never reads: once its unsent answers pass the bound it is not read, so
// that what waits for it stays bounded; when it reads, it is read again, and each of its lines
// gets its answer.
TEST_F(PortTest, AClientThatNeverReadsIsNotReadPastTheBoundUntilItReads) {
  TEncoderPort::Limits limits;
  Start(limits);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Small buffers on the client's side: the answers stop in the kernel early.
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(number_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  Keep(fd);
  // And on the port's: a slow way to the client, whose kernel buffers fill after a few KiB, not
  // megabytes.
  QTcpSocket* accepted = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (accepted = port_->findChild<QTcpSocket*>()) != nullptr; }));
  accepted->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
  QByteArray lines;
  for (int i = 0; i < 1 << 18; ++i) lines += "TA=0\r\n";  // 1.5 MiB
  std::size_t sent = 0;
  qint64 unsent = 0;
  const auto watch = [&] {
    for (const QTcpSocket* s : port_->findChildren<QTcpSocket*>()) unsent = std::max(unsent, s->bytesToWrite());
  };
  // Sends while the socket takes it, until the port has held the client and the socket takes no
  // more (or the port has taken all of it).
  const long total = lines.size() / 6;
  ASSERT_TRUE(RunUntil([&] {
    const std::size_t n = SendSome(fd, lines, sent);
    sent += n;
    watch();
    return taken_ == total || (port_->Counted().held > 0 && n == 0);
  }));
  EXPECT_LT(taken_, total) << "the port read all of it";
  EXPECT_GE(port_->Counted().held, 1);
  // Still nothing read while the client reads nothing: the loop runs on, the answers stay bounded.
  const long takenWhenHeld = taken_;
  for (int i = 0; i < 50; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    watch();
  }
  EXPECT_EQ(taken_, takenWhenHeld);
  EXPECT_LE(unsent, limits.maxUnsentBytes + limits.visitUnits) << "unsent answers";
  // It reads: every line it sent is taken and answered, in order.
  std::string answers;
  ASSERT_TRUE(RunUntil([&] {
    sent += SendSome(fd, lines, sent);
    answers += Drain(fd);
    watch();
    return static_cast<long>(answers.size()) == total;
  })) << answers.size() << " answers of " << total;
  EXPECT_EQ(answers, std::string(answers.size(), '+'));
  EXPECT_LE(unsent, limits.maxUnsentBytes + limits.visitUnits);
}

// Eight TCP clients and a UDP sender at once, each with its whole flood already sent: no turn of
// the loop takes more than the budget over all of them, and every one of them is served every
// turn or every second one until its flood is taken.
TEST_F(PortTest, OneTurnIsBoundedOverAllClientsAndNoneStarves) {
  TEncoderPort::Limits limits;
  Start(limits);
  constexpr int kClients = 8;
  constexpr int kLines = 600;  // per source; "PS=Cnnxxxx\r\n", 12 bytes
  std::vector<int> tcp;
  for (int c = 0; c < kClients; ++c) {
    tcp.push_back(Keep(Client(SOCK_STREAM, number_)));
    ASSERT_GE(tcp.back(), 0);
  }
  const int udp = Keep(Client(SOCK_DGRAM, number_));
  ASSERT_GE(udp, 0);
  const auto line = [](int source, int i) {
    return QStringLiteral("C%1%2").arg(source).arg(i, 4, 10, QLatin1Char('0'));
  };
  for (int c = 0; c < kClients; ++c) {
    QByteArray flood;
    for (int i = 0; i < kLines; ++i) flood += "PS=" + line(c, i).toLatin1() + "\r\n";
    ASSERT_EQ(send(tcp[static_cast<std::size_t>(c)], flood.constData(), static_cast<std::size_t>(flood.size()), 0),
              flood.size());
  }
  // The UDP sender's lines in datagrams of 20.
  for (int i = 0; i < kLines; i += 20) {
    QByteArray d;
    for (int k = i; k < i + 20; ++k) d += "PS=" + line(kClients, k).toLatin1() + "\r\n";
    ASSERT_EQ(send(udp, d.constData(), static_cast<std::size_t>(d.size()), 0), d.size());
  }
  // Every pass of the loop: what was taken in it, and by whom. The marker is posted anew each
  // time it runs, as the port's turn is: one of each per pass.
  std::vector<long> perTurn;
  std::vector<std::set<int>> servedPerTurn;
  std::size_t seen = 0;
  long takenBefore = 0;
  bool marking = true;
  std::function<void()> mark = [&] {
    perTurn.push_back(taken_ - takenBefore);
    takenBefore = taken_;
    std::set<int> served;
    for (; seen < lines_.size(); ++seen) served.insert(lines_[seen].text.mid(1, 1).toInt());
    servedPerTurn.push_back(served);
    if (marking) QMetaObject::invokeMethod(port_.get(), mark, Qt::QueuedConnection);
  };
  QMetaObject::invokeMethod(port_.get(), mark, Qt::QueuedConnection);
  ASSERT_TRUE(RunUntil([&] { return taken_ >= static_cast<long>(kClients + 1) * kLines; }))
      << taken_ << " lines taken";
  marking = false;
  mark();
  const long most = *std::max_element(perTurn.begin(), perTurn.end());
  EXPECT_LE(most, limits.turnUnits + limits.visitUnits) << "lines taken in one turn";
  // From the first turn with work to the last one with each source's last line, no source waits
  // more than one turn.
  std::map<int, std::size_t> last;
  for (std::size_t t = 0; t < servedPerTurn.size(); ++t) {
    for (const int s : servedPerTurn[t]) last[s] = t;
  }
  std::size_t first = 0;
  while (first < perTurn.size() && perTurn[first] == 0) ++first;
  for (int s = 0; s <= kClients; ++s) {
    SCOPED_TRACE(s);
    std::size_t gap = 0, longest = 0;
    for (std::size_t t = first + 1; t <= last[s]; ++t) {
      gap = servedPerTurn[t].count(s) != 0 ? 0 : gap + 1;
      longest = std::max(longest, gap);
    }
    EXPECT_LE(longest, 1u) << "turns without a line of source " << s;
  }
}

// At the end of a connection a line begun is complete and taken; a frame begun is not.
TEST_F(PortTest, ALineBegunIsTakenAtTheEndOfTheConnection) {
  Start();
  const int fd = Keep(Client(SOCK_STREAM, number_));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "TA=0\r\nPS=NOEND", 14, 0), 14);
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  std::string answers;
  ASSERT_TRUE(RunUntil([&] {
    answers += Drain(fd);
    return Applied(Element::Ps, QStringLiteral("NOEND")) && PeerClosed(fd);
  }));
  answers += Drain(fd);
  // The answers that could still be sent.
  EXPECT_EQ(answers.substr(0, 1), "+");
  EXPECT_LE(answers.size(), 2u);

  // A frame cut by the end of the connection is not taken.
  const int frame = Keep(Client(SOCK_STREAM, number_));
  ASSERT_GE(frame, 0);
  ASSERT_EQ(send(frame, "PS=FIRST\r\n\xFE\x00\x00\x01\x0C\x02\x00\x00", 18, 0), 18);
  ASSERT_EQ(shutdown(frame, SHUT_WR), 0);
  std::string frameAnswers;
  ASSERT_TRUE(RunUntil([&] {
    frameAnswers += Drain(frame);
    return Applied(Element::Ps, QStringLiteral("FIRST")) && PeerClosed(frame);
  }));
  EXPECT_EQ(frameAnswers, "+");
  ASSERT_TRUE(RunUntil([&] { return port_->Clients() == 0; }));
  EXPECT_EQ(port_->Counted().badFrames, 0);
  EXPECT_EQ(applied_.size() + vetted_.size(), 3u);
}

// A client that has sent a complete line and stops in the middle of the next is dropped after the
// silent bound, like one that stops in its first line; what it began is never taken. One that
// stops between lines is held to the quiet bound.
TEST_F(PortTest, AClientStoppingInTheMiddleOfItsSecondLineIsDroppedAfterTheSilentBound) {
  TEncoderPort::Limits limits;
  limits.silentMs = 300;
  limits.quietMs = 10 * 60 * 1000;
  Start(limits);
  const int between = Keep(Client(SOCK_STREAM, number_));
  const int halfway = Keep(Client(SOCK_STREAM, number_));
  ASSERT_GE(between, 0);
  ASSERT_GE(halfway, 0);
  ASSERT_EQ(send(between, "TA=0\r\n", 6, 0), 6);
  ASSERT_EQ(send(halfway, "TA=0\r\nPS=HALFWA", 15, 0), 15);
  QElapsedTimer since;
  since.start();
  std::string answers;
  ASSERT_TRUE(RunUntil([&] {
    answers += Drain(halfway);
    return PeerClosed(halfway);
  }, 30000)) << "a client that stopped in its second line was kept";
  EXPECT_GE(since.elapsed(), limits.silentMs - 50);
  EXPECT_EQ(answers, "+");
  EXPECT_EQ(port_->Counted().dropped, 1);
  EXPECT_FALSE(Applied(Element::Ps, QStringLiteral("HALFWA")));
  EXPECT_EQ(Drain(between), "+");
  EXPECT_FALSE(PeerClosed(between)) << "a client between lines was dropped before its quiet bound";
}

}  // namespace
}  // namespace skyfon::inputs
