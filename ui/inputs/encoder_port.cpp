// The encoder port's sockets, their bounds and the rate limit.
#include "ui/inputs/encoder_port.hpp"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

#include "ui/inputs/port_gate.hpp"

namespace skyfon::inputs {

std::variant<EncoderPortChoice, QString> ParseEncoderPort(const QString& given) {
  const QString text = given.trimmed();
  if (text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
    return EncoderPortChoice{std::nullopt, QStringLiteral("off")};
  }
  // PORT, ADDRESS:PORT or [IPV6]:PORT; the address is checked by QHostAddress.
  static const QRegularExpression form(
      QStringLiteral("\\A(?:\\[([0-9A-Fa-f:.]+)\\]:|([0-9.]+):)?([0-9]{1,5})\\z"));
  const QRegularExpressionMatch m = form.match(text);
  const QString usage = QStringLiteral("'%1' is no encoder port: [ADDRESS:]PORT (PORT 1 to 65535, "
                                       "ADDRESS an IP address, IPv6 in brackets) or off")
                            .arg(given);
  if (!m.hasMatch()) return usage;
  const uint port = m.captured(3).toUInt();
  if (port < 1 || port > 65535) return usage;
  EncoderEndpoint endpoint;
  endpoint.port = static_cast<quint16>(port);
  const QString v6 = m.captured(1);
  const QString v4 = m.captured(2);
  if (v6.isEmpty() && v4.isEmpty()) {
    endpoint.address = QHostAddress(QHostAddress::LocalHost);
    return EncoderPortChoice{endpoint, QString::number(port)};
  }
  const QHostAddress address(v6.isEmpty() ? v4 : v6);
  const auto wanted = v6.isEmpty() ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
  if (address.isNull() || address.protocol() != wanted) return usage;
  endpoint.address = address;
  return EncoderPortChoice{endpoint, EndpointText(endpoint)};
}

QString EndpointText(const EncoderEndpoint& e) {
  const QString host = e.address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QLatin1Char('[') + e.address.toString() + QLatin1Char(']')
                           : e.address.toString();
  return host + QLatin1Char(':') + QString::number(e.port);
}

// One TCP client: its decoder, its silence bound and the answers it is owed, in the order of its
// lines (0: not known yet).
struct TEncoderPort::Client {
  EncoderStream stream;
  QTimer* silence = nullptr;
  bool hadUnit = false;
  bool readScheduled = false;
  std::deque<std::pair<quint64, char>> answers;
};

namespace {

QElapsedTimer& Clock() {
  static QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return clock;
}

}  // namespace

TEncoderPort::TEncoderPort(QObject* parent) : TEncoderPort(Limits{}, parent) {}

TEncoderPort::TEncoderPort(const Limits& limits, QObject* parent)
    : QObject(parent), limits_(limits), tokens_(limits.burst) {
  gate_ = new TPortGate(this);
  refill_ = new QTimer(this);
  refill_->setInterval(std::max(1, 1000 / std::max(1, limits_.perSecond)));
  connect(refill_, &QTimer::timeout, this, &TEncoderPort::ReleaseWaiting);
  lastRefillMs_ = Clock().elapsed();
}

TEncoderPort::~TEncoderPort() { Close(); }

bool TEncoderPort::IsListening() const { return listening_.has_value(); }

std::optional<EncoderEndpoint> TEncoderPort::Listening() const { return listening_; }

std::optional<QString> TEncoderPort::Listen(const EncoderEndpoint& endpoint) {
  Close();
  auto* tcp = new QTcpServer(this);
  auto* udp = new QUdpSocket(this);
  QString problem;
  if (!tcp->listen(endpoint.address, endpoint.port)) {
    problem = tcp->errorString();
  } else if (!udp->bind(endpoint.address, tcp->serverPort(), QAbstractSocket::DontShareAddress)) {
    problem = QStringLiteral("UDP: ") + udp->errorString();
  }
  if (!problem.isEmpty()) {
    delete tcp;
    delete udp;
    return QStringLiteral("cannot listen on %1: %2").arg(EndpointText(endpoint), problem);
  }
  tcp_ = tcp;
  udp_ = udp;
  // Connections past the limit are closed as they come; the queue need not hold many.
  tcp_->setMaxPendingConnections(limits_.maxClients);
  connect(tcp_, &QTcpServer::newConnection, this, &TEncoderPort::Accept);
  connect(udp_, &QUdpSocket::readyRead, this, &TEncoderPort::ReadDatagrams);
  listening_ = EncoderEndpoint{endpoint.address, tcp_->serverPort()};
  return std::nullopt;
}

void TEncoderPort::Close() {
  for (auto& [socket, client] : clients_) {
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
  clients_.clear();
  delete tcp_;
  tcp_ = nullptr;
  delete udp_;
  udp_ = nullptr;
  listening_.reset();
  owed_.clear();
  tallies_.clear();
  waiting_.clear();
  refill_->stop();
}

void TEncoderPort::Accept() {
  while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
    if (!gate_->Admit(*socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    if (static_cast<int>(clients_.size()) >= limits_.maxClients) {
      ++counts_.turnedAway;
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // What Qt buffers for a client is bounded: a flood waits in the kernel (and the sender).
    socket->setReadBufferSize(limits_.sliceBytes * 4);
    auto client = std::make_unique<Client>();
    client->silence = new QTimer(socket);
    client->silence->setSingleShot(true);
    connect(client->silence, &QTimer::timeout, this, [this, socket] {
      ++counts_.dropped;
      socket->abort();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadClient(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      clients_.erase(socket);
      socket->deleteLater();
    });
    ArmSilence(*client);
    clients_.emplace(socket, std::move(client));
    if (socket->bytesAvailable() > 0) ReadClient(socket);
  }
}

void TEncoderPort::ArmSilence(Client& client) {
  const bool inUnit = !client.hadUnit || client.stream.InUnit();
  client.silence->start(inUnit ? limits_.silentMs : limits_.quietMs);
}

void TEncoderPort::ReadClient(QTcpSocket* socket) {
  const auto found = clients_.find(socket);
  if (found == clients_.end()) return;
  Client& client = *found->second;
  client.readScheduled = false;
  const QByteArray bytes = socket->read(limits_.sliceBytes);
  if (bytes.isEmpty()) return;
  std::vector<EncoderEvent> events = client.stream.Feed(bytes);
  if (!events.empty()) client.hadUnit = true;
  ArmSilence(client);
  Take(std::move(events), Owed{socket, {}, 0});
  // More waits: the rest comes in the next turn, after whatever else the loop has to do.
  if (clients_.count(socket) != 0 && socket->bytesAvailable() > 0 && !client.readScheduled) {
    client.readScheduled = true;
    QTimer::singleShot(0, socket, [this, socket] { ReadClient(socket); });
  }
}

void TEncoderPort::ReadDatagrams() {
  for (int n = 0; udp_ != nullptr && udp_->hasPendingDatagrams(); ++n) {
    if (n == limits_.sliceDatagrams) {
      QTimer::singleShot(0, udp_, [this] { ReadDatagrams(); });
      return;
    }
    const QNetworkDatagram datagram = udp_->receiveDatagram(kMaxFrameBytes + kMaxLineBytes);
    if (!datagram.isValid() || !gate_->Admit(datagram, udp_->localPort())) continue;
    Take(ParseDatagram(datagram.data()),
         Owed{nullptr, datagram.senderAddress(), static_cast<quint16>(datagram.senderPort())});
  }
}

quint64 TEncoderPort::OweAnswer(const Owed& owed) {
  const quint64 ticket = nextTicket_++;
  owed_.insert(ticket, owed);
  if (owed.socket) {
    const auto found = clients_.find(owed.socket.data());
    if (found != clients_.end()) found->second->answers.emplace_back(ticket, '\0');
  }
  return ticket;
}

void TEncoderPort::Take(std::vector<EncoderEvent> events, const Owed& owed) {
  for (EncoderEvent& e : events) {
    switch (e.kind) {
      case EncoderEvent::Kind::Frame:
        if (!IsAddressedTo(e.address, stationAddress_)) break;
        counts_.skippedElements += e.skipped;
        for (const StationCommand& c : e.commands) Offer(0, c);
        break;
      case EncoderEvent::Kind::BadFrame:
        ++counts_.badFrames;
        break;
      case EncoderEvent::Kind::Overlong:
      case EncoderEvent::Kind::Line: {
        // An overlong frame is answered by nothing, like every frame.
        if (e.kind == EncoderEvent::Kind::Overlong && e.frame) {
          ++counts_.badFrames;
          break;
        }
        const quint64 ticket = OweAnswer(owed);
        if (e.commands.empty()) {
          Reply(owed, ticket, e.reply);
          break;
        }
        tallies_[ticket] = {static_cast<int>(e.commands.size()), false, e.reply != LineReply::Done};
        for (const StationCommand& c : e.commands) Offer(ticket, c);
        break;
      }
    }
  }
}

void TEncoderPort::Answer(quint64 ticket, LineReply reply) {
  const auto t = tallies_.find(ticket);
  if (t == tallies_.end()) return;
  Tally& tally = t->second;
  (reply == LineReply::Done ? tally.anyDone : tally.anyRefused) = true;
  if (reply == LineReply::Partly) tally.anyDone = tally.anyRefused = true;
  if (--tally.remaining > 0) return;
  const LineReply whole = !tally.anyRefused ? LineReply::Done
                          : !tally.anyDone  ? LineReply::Invalid
                                            : LineReply::Partly;
  tallies_.erase(t);
  const auto o = owed_.find(ticket);
  if (o == owed_.end()) return;
  Reply(o.value(), ticket, whole);
}

void TEncoderPort::Reply(const Owed& owed, quint64 ticket, LineReply reply) {
  const char byte = static_cast<char>(reply);
  if (!owed.socket) {
    owed_.remove(ticket);
    if (udp_ != nullptr && owed.port != 0) udp_->writeDatagram(&byte, 1, owed.host, owed.port);
    return;
  }
  const auto found = clients_.find(owed.socket.data());
  if (found == clients_.end()) {
    owed_.remove(ticket);
    return;
  }
  for (auto& [t, answer] : found->second->answers) {
    if (t == ticket) answer = byte;
  }
  FlushAnswers(owed.socket.data());
}

void TEncoderPort::FlushAnswers(QTcpSocket* socket) {
  Client& client = *clients_.at(socket);
  QByteArray out;
  while (!client.answers.empty() && client.answers.front().second != '\0') {
    out += client.answers.front().second;
    owed_.remove(client.answers.front().first);
    client.answers.pop_front();
  }
  if (out.isEmpty()) return;
  socket->write(out);
  // Out at once: a client that has sent its last line and shut its side (nc, socat) is closed
  // by the toolkit as soon as that end is read, with whatever still waits in the write buffer.
  socket->flush();
}

void TEncoderPort::Refill() {
  const qint64 now = Clock().elapsed();
  tokens_ = std::min<double>(limits_.burst,
                             tokens_ + static_cast<double>(now - lastRefillMs_) * limits_.perSecond / 1000.0);
  lastRefillMs_ = now;
}

void TEncoderPort::Offer(quint64 ticket, const StationCommand& command) {
  Refill();
  if (waiting_.empty() && !turnTaken_ && tokens_ >= 1) {
    Emit(ticket, command);
    return;
  }
  // Too fast: it waits, replacing an older value of its element that still waits. Its line is
  // answered now with what the window's checks say of it: the client need not wait, nor stay
  // connected, for the turn of its value. A value the window would refuse waits for nothing and
  // replaces nothing; one it would take in part (shown and sent, not stored) waits as any.
  const LineReply verdict = vet_ ? vet_(command) : LineReply::Done;
  if (ticket != 0) Answer(ticket, verdict);
  if (verdict != LineReply::Done && verdict != LineReply::Partly) return;
  const auto older = std::find_if(waiting_.begin(), waiting_.end(), [&command](const StationCommand& w) {
    return w.element == command.element;
  });
  if (older != waiting_.end()) {
    ++counts_.coalesced;
    waiting_.erase(older);
  }
  waiting_.push_back(command);
  // The end of the turn releases the next one; without a token, the refill does.
  if (tokens_ < 1 && !refill_->isActive()) refill_->start();
}

void TEncoderPort::Emit(quint64 ticket, const StationCommand& command) {
  tokens_ -= 1;
  // One command per turn of the event loop: a burst is applied in as many turns, with the
  // window's other events and the card's frames in between.
  turnTaken_ = true;
  if (!turnEndPosted_) {
    turnEndPosted_ = true;
    QTimer::singleShot(0, this, [this] {
      turnEndPosted_ = false;
      turnTaken_ = false;
      ReleaseWaiting();
    });
  }
  emit this->command(ticket, command);
}

void TEncoderPort::ReleaseWaiting() {
  Refill();
  if (!waiting_.empty() && !turnTaken_ && tokens_ >= 1) {
    const StationCommand next = waiting_.front();
    waiting_.erase(waiting_.begin());
    Emit(0, next);
  }
  if (waiting_.empty()) {
    refill_->stop();
  } else if (tokens_ < 1 && !refill_->isActive()) {
    refill_->start();
  }
}

}  // namespace skyfon::inputs
