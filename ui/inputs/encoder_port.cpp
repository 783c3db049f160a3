// The encoder port's sockets, their bounds and the rate limit.
#include "ui/inputs/encoder_port.hpp"

#include <QElapsedTimer>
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

// One TCP client: its decoder, what it sent that is decoded and not taken yet, its silence bound
// and the answers it is owed, in the order of its lines (0: not known yet).
struct TEncoderPort::Client {
  EncoderStream stream;
  std::deque<EncoderEvent> events;
  QTimer* silence = nullptr;
  bool hadUnit = false;
  bool ended = false;    // the peer has closed: what it sent is still taken, then it goes
  bool finished = false; // ended, and a line it began has been taken
  bool dropped = false;  // dropped for silence: nothing more of it is taken
  std::deque<std::pair<quint64, char>> answers;
};

// A datagram whose lines are being taken or answered: the lines not taken yet, and its reply,
// sent in one datagram once every line is taken and answered ('\0': not known yet).
struct TEncoderPort::Datagram {
  QHostAddress host;
  quint16 port = 0;
  std::deque<EncoderEvent> events;
  qint64 bytes = 0;
  QByteArray answers;
  int unknown = 0;
  bool sent = false;
};

namespace {

// Positions in a byte array: int in Qt 5, qsizetype in Qt 6.
using Index = decltype(QByteArray().size());

QElapsedTimer& Clock() {
  static QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return clock;
}

// The largest datagram: a UDP payload fits in 16 bits.
constexpr int kDatagramBytes = 65536;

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
  datagramBuffer_.resize(kDatagramBytes);
  // Connections past the limit are closed as they come; the queue need not hold many.
  tcp_->setMaxPendingConnections(limits_.maxClients);
  connect(tcp_, &QTcpServer::newConnection, this, &TEncoderPort::Accept);
  connect(udp_, &QUdpSocket::readyRead, this, &TEncoderPort::DatagramsReady);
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
  ring_.clear();
  delete tcp_;
  tcp_ = nullptr;
  delete udp_;
  udp_ = nullptr;
  datagrams_.clear();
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
    socket->setReadBufferSize(limits_.bufferBytes);
    auto client = std::make_unique<Client>();
    client->silence = new QTimer(socket);
    client->silence->setSingleShot(true);
    connect(client->silence, &QTimer::timeout, this, [this, socket] {
      const auto found = clients_.find(socket);
      if (found == clients_.end()) return;
      ++counts_.dropped;
      found->second->dropped = true;
      socket->abort();
      PostPump();
    });
    connect(socket, &QTcpSocket::readyRead, this, &TEncoderPort::PostPump);
    // Answers that drain let a client that was not read be read again.
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
      const auto found = clients_.find(socket);
      if (found == clients_.end() || found->second->ended) return;
      ArmSilence(socket, *found->second);
      if (!Held(socket)) PostPump();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { ClientEnded(socket); });
    ArmSilence(socket, *client);
    clients_.emplace(socket, std::move(client));
    ring_.push_back(socket);
    if (socket->bytesAvailable() > 0) PostPump();
  }
}

void TEncoderPort::ArmSilence(QTcpSocket* socket, Client& client) {
  // A client that is not read, its answers unsent, is not silent: it is waited for as between
  // units.
  const bool inUnit = (!client.hadUnit || client.stream.InUnit()) && !Held(socket);
  client.silence->start(inUnit ? limits_.silentMs : limits_.quietMs);
}

bool TEncoderPort::Held(const QTcpSocket* socket) const {
  return socket->bytesToWrite() > limits_.maxUnsentBytes;
}

// The peer has closed (or the connection broke, or it was dropped): it is removed by the next
// turn, after what it sent has been taken; never at once, as this may come from inside a write.
void TEncoderPort::ClientEnded(QTcpSocket* socket) {
  const auto found = clients_.find(socket);
  if (found == clients_.end()) return;
  found->second->ended = true;
  found->second->silence->stop();
  PostPump();
}

void TEncoderPort::Remove(QTcpSocket* socket) {
  const auto found = clients_.find(socket);
  if (found == clients_.end()) return;
  for (const auto& [ticket, answer] : found->second->answers) owed_.remove(ticket);
  clients_.erase(found);
  ring_.erase(std::find(ring_.begin(), ring_.end(), socket));
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void TEncoderPort::DatagramsReady() {
  // Qt arms the read notification of a UDP socket again only when a datagram is read after its
  // readyRead. A readyRead whose datagrams a turn has already taken (the turn and the
  // notification came in the same pass of the loop) would leave it unarmed for good, the port
  // deaf to every later datagram: a read arms it (of nothing, or of a datagram that has come
  // just now, which waits for its turn then).
  if (!udp_->hasPendingDatagrams() && !ReadDatagram()) return;
  PostPump();
}

bool TEncoderPort::ReadDatagram() {
  QHostAddress host;
  quint16 port = 0;
  const qint64 size = udp_->readDatagram(datagramBuffer_.data(), datagramBuffer_.size(), &host, &port);
  if (size < 0) return false;
  // Read, so that the queue moves on; one that may not send is dropped unanswered.
  if (!gate_->Admit(host, port, udp_->localPort())) return true;
  auto datagram = std::make_shared<Datagram>();
  datagram->host = host;
  datagram->port = port;
  for (EncoderEvent& e : ParseDatagram(QByteArray(datagramBuffer_.constData(), static_cast<Index>(size)))) {
    datagram->events.push_back(std::move(e));
  }
  datagram->bytes = size;
  datagrams_.push_back(std::move(datagram));
  return true;
}

void TEncoderPort::PostPump() {
  if (pumpPosted_) return;
  pumpPosted_ = true;
  // Posted: it comes after what the loop has to do now, and a turn it posts itself comes in the
  // loop's next pass.
  QMetaObject::invokeMethod(this, &TEncoderPort::Pump, Qt::QueuedConnection);
}

bool TEncoderPort::HasWork() const {
  for (const auto& [socket, client] : clients_) {
    if (client->ended || client->dropped) return true;
    if (Held(socket)) continue;
    if (!client->events.empty() || socket->bytesAvailable() > 0) return true;
  }
  if (!datagrams_.empty()) return true;
  return udp_ != nullptr && udp_->hasPendingDatagrams();
}

void TEncoderPort::Pump() {
  pumpPosted_ = false;
  if (pumping_) return;
  pumping_ = true;
  Budget budget;
  // The ring: the clients in the order they came, then the UDP socket (at ring_.size()). A visit
  // takes a few units; the ring goes round until the turn's budget is spent or a whole round
  // found nothing to do, and the next turn goes on where this one stopped.
  std::size_t at = nextVisit_;
  std::size_t idle = 0;
  while (budget.units < limits_.turnUnits && budget.bytes < limits_.turnBytes) {
    const std::size_t sources = ring_.size() + 1;
    if (idle >= sources) break;
    at %= sources;
    bool worked = false;
    if (at < ring_.size()) {
      QTcpSocket* const socket = ring_[at];
      worked = VisitClient(socket, budget);
      // A client that has gone leaves its place to the next one.
      if (at < ring_.size() && ring_[at] == socket) ++at;
    } else {
      worked = VisitDatagrams(budget);
      ++at;
    }
    idle = worked ? 0 : idle + 1;
  }
  nextVisit_ = at;
  pumping_ = false;
  if (HasWork()) PostPump();
}

bool TEncoderPort::VisitClient(QTcpSocket* socket, Budget& budget) {
  const auto found = clients_.find(socket);
  if (found == clients_.end()) return false;
  Client* client = found->second.get();
  if (client->dropped) {
    // What it began is never taken.
    Remove(socket);
    return true;
  }
  if (Held(socket)) return false;
  if (client->events.empty()) {
    if (socket->bytesAvailable() > 0) {
      const qint64 room = std::max<qint64>(1, limits_.turnBytes - budget.bytes);
      const QByteArray bytes = socket->read(std::min<qint64>(limits_.chunkBytes, room));
      budget.bytes += bytes.size();
      std::vector<EncoderEvent> events = client->stream.Feed(bytes);
      if (!events.empty()) client->hadUnit = true;
      for (EncoderEvent& e : events) client->events.push_back(std::move(e));
      if (!client->ended) ArmSilence(socket, *client);
    } else if (client->ended && !client->finished) {
      // The end of the connection ends a line it began (a frame it began stays unfinished).
      client->finished = true;
      if (client->stream.InUnit()) {
        for (EncoderEvent& e : client->stream.Feed(QByteArray(1, '\r'))) client->events.push_back(std::move(e));
      }
    } else if (client->ended) {
      Remove(socket);
      return true;
    } else {
      return false;
    }
  }
  for (int n = 0; n < limits_.visitUnits && !client->events.empty(); ++n) {
    EncoderEvent event = std::move(client->events.front());
    client->events.pop_front();
    ++budget.units;
    Take(event, Owed{socket, nullptr, 0});
    // Taking may have closed the port (the window's handler) or filled the client's answers.
    const auto still = clients_.find(socket);
    if (still == clients_.end()) return true;
    client = still->second.get();
    if (Held(socket)) break;
  }
  if (socket->state() == QAbstractSocket::ConnectedState) {
    // Out at once: a client that has sent its last line and shut its side (nc -N, socat) is
    // closed by the toolkit as soon as that end is read, with whatever still waits in the write
    // buffer.
    socket->flush();
    if (Held(socket)) {
      ++counts_.held;
      ArmSilence(socket, *client);
    }
  }
  return true;
}

bool TEncoderPort::VisitDatagrams(Budget& budget) {
  if (udp_ == nullptr) return false;
  if (datagrams_.empty()) {
    if (!udp_->hasPendingDatagrams() || !ReadDatagram()) return false;
    ++budget.units;
    if (datagrams_.empty()) return true;  // read, and dropped: its sender may not send
    budget.bytes += datagrams_.back()->bytes;
  }
  const std::shared_ptr<Datagram> datagram = datagrams_.front();
  for (int n = 0; n < limits_.visitUnits && !datagram->events.empty(); ++n) {
    EncoderEvent event = std::move(datagram->events.front());
    datagram->events.pop_front();
    ++budget.units;
    Take(event, Owed{nullptr, datagram, 0});
    if (datagrams_.empty() || datagrams_.front() != datagram) return true;  // the port was closed
  }
  if (datagram->events.empty()) {
    datagrams_.pop_front();
    SendReply(*datagram);
  }
  return true;
}

quint64 TEncoderPort::OweAnswer(const Owed& given) {
  const quint64 ticket = nextTicket_++;
  Owed owed = given;
  if (owed.socket) {
    const auto found = clients_.find(owed.socket.data());
    if (found != clients_.end()) found->second->answers.emplace_back(ticket, '\0');
  } else if (owed.datagram) {
    owed.index = static_cast<std::size_t>(owed.datagram->answers.size());
    owed.datagram->answers.append('\0');
    ++owed.datagram->unknown;
  }
  owed_.insert(ticket, owed);
  return ticket;
}

void TEncoderPort::Take(EncoderEvent& e, const Owed& owed) {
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
        Reply(owed_.value(ticket), ticket, e.reply);
        break;
      }
      tallies_[ticket] = {static_cast<int>(e.commands.size()), false, e.reply != LineReply::Done};
      for (const StationCommand& c : e.commands) Offer(ticket, c);
      break;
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
  // A copy: the reply removes the entry.
  const Owed owed = o.value();
  Reply(owed, ticket, whole);
}

void TEncoderPort::Reply(const Owed& owed, quint64 ticket, LineReply reply) {
  const char byte = static_cast<char>(reply);
  if (!owed.socket) {
    owed_.remove(ticket);
    if (!owed.datagram) return;
    Datagram& datagram = *owed.datagram;
    datagram.answers[static_cast<Index>(owed.index)] = byte;
    --datagram.unknown;
    SendReply(datagram);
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
  // A client that has closed gets nothing more.
  if (out.isEmpty() || socket->state() != QAbstractSocket::ConnectedState) return;
  socket->write(out);
  // Out at once; inside a turn, the visit sends what its lines were answered in one go.
  if (!pumping_) socket->flush();
}

void TEncoderPort::SendReply(Datagram& datagram) {
  // Once every line has been taken and answered.
  if (datagram.sent || !datagram.events.empty() || datagram.unknown > 0 || datagram.answers.isEmpty()) {
    return;
  }
  datagram.sent = true;
  if (udp_ == nullptr || datagram.port == 0) return;
  // Every answer to one datagram in one datagram, never more bytes than it had.
  udp_->writeDatagram(datagram.answers, datagram.host, datagram.port);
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
