// The encoder port: the station seen by a playout as a networked RDS encoder. TCP and UDP on one
// port, the encoder ASCII command set and UECP frames on both; what they ask comes out as station
// commands for the window to apply, and a line's answer goes back to whoever sent the line. Knows
// no window: the window applies the commands and hands back each line's final answer.
//
// Load: at most Limits::maxClients TCP clients at once (a further one is closed at once); a client
// that sends nothing, or stops in the middle of a line or frame, is dropped after
// Limits::silentMs, one that stays quiet between complete units after Limits::quietMs. Commands
// are rate-limited by a token bucket (Limits::burst at once, Limits::perSecond after that) and go
// out one per turn of the event loop; what comes faster waits, the newest value of each element
// replacing an older one that still waits.
//
// Reading: the sockets only say that they have something; the port reads and takes it in turns
// of the event loop, with a budget shared by all clients and the UDP socket (Limits::turnUnits
// lines, frames and datagrams, Limits::turnBytes bytes), visiting them in a ring
// (Limits::visitUnits each at a visit) so that none starves, and the window's own events come in
// between. A datagram is read whole (whatever its size) and every line of it taken; all its
// answers go back in one datagram. A client whose unsent answers pass Limits::maxUnsentBytes (it
// does not read them) is not read until they drain. At the end of a connection, what the client
// sent is still taken, and a line it began counts as complete.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ui/inputs/encoder_protocol.hpp"

class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

namespace skyfon::inputs {

class TPortGate;

// Where the port listens.
struct EncoderEndpoint {
  QHostAddress address;
  quint16 port = 0;
  bool operator==(const EncoderEndpoint&) const = default;
};

// The setting EncoderPort and the --encoder-port value: "off", "PORT" (on the loopback address),
// "ADDRESS:PORT", "[IPV6-ADDRESS]:PORT"; PORT 1 to 65535, ADDRESS a numeric IPv4 or IPv6 address.
// Off (nullopt), the endpoint, or why the text is none of these.
struct EncoderPortChoice {
  std::optional<EncoderEndpoint> endpoint;  // nullopt: off
  QString text;                              // the value as it is stored
};
std::variant<EncoderPortChoice, QString> ParseEncoderPort(const QString& text);
// The endpoint as --status shows it: "127.0.0.1:4001", "[::1]:4001".
QString EndpointText(const EncoderEndpoint& endpoint);

class TEncoderPort : public QObject {
  Q_OBJECT

 public:
  struct Limits {
    int maxClients = 8;
    int silentMs = 5000;          // no complete unit yet, or one begun and not ended
    int quietMs = 15 * 60 * 1000; // between complete units
    int burst = 20;               // commands taken at once
    int perSecond = 20;           // commands taken per second after a burst
    // One turn of the event loop, over all clients and the UDP socket together: at most this
    // many units taken (lines and frames; a datagram read counts one more) and bytes read (a
    // datagram counts whole; one read at least).
    int turnUnits = 64;
    int turnBytes = 16 * 1024;
    int visitUnits = 4;           // units of one client (or the UDP socket) at its visit in the ring
    int chunkBytes = 512;         // bytes of one TCP client read at a visit
    int bufferBytes = 16 * 1024;  // what the toolkit buffers of one TCP client
    int maxUnsentBytes = 4096;    // a client's answers not yet sent beyond which it is not read
  };

  explicit TEncoderPort(QObject* parent = nullptr);
  TEncoderPort(const Limits& limits, QObject* parent);
  ~TEncoderPort() override;

  // Listens on TCP and UDP at the endpoint (port 0: a free port, the same for both), after closing
  // what it listened on. When it cannot (the port is taken, the address is not this machine's):
  // the reason, and nothing listens then.
  std::optional<QString> Listen(const EncoderEndpoint& endpoint);
  // Closes both sockets and every connection; lines still owed an answer get none.
  void Close();
  bool IsListening() const;
  // The endpoint listened on (with the port chosen for port 0); nullopt when none.
  std::optional<EncoderEndpoint> Listening() const;

  // The check of a command that has to wait for its turn (the rate limit, one per turn of the
  // event loop): its line is answered at once with what this says, and a command it refuses
  // (neither Done nor Partly) does not wait. Unset: Done.
  using Vet = std::function<LineReply(const StationCommand&)>;
  void SetVet(Vet vet) { vet_ = std::move(vet); }

  // The station's own UECP addresses: a frame sent to another site or encoder changes nothing.
  void SetStationAddress(const UecpAddress& address) { stationAddress_ = address; }
  const UecpAddress& StationAddress() const { return stationAddress_; }

  // The final answer to the line of `ticket` (from `command`); an unknown ticket (a frame's, a
  // client gone meanwhile) is ignored.
  void Answer(quint64 ticket, LineReply reply);

  // Counts since the port was made: UECP elements skipped, frames refused whole, commands
  // replaced by a newer one while they waited, clients turned away at the limit.
  struct Counts {
    int skippedElements = 0;
    int badFrames = 0;
    int coalesced = 0;
    int turnedAway = 0;
    int dropped = 0;  // clients dropped for silence
    int held = 0;     // times a client was not read as its unsent answers passed the bound
  };
  const Counts& Counted() const { return counts_; }
  int Clients() const { return static_cast<int>(clients_.size()); }
  // Whether commands wait for their turn.
  bool HasWaiting() const { return !waiting_.empty(); }
  // Who may send: this user's own programs, and those the allow-list names. A connection or
  // datagram from anybody else is closed or dropped before a byte of it is read.
  TPortGate& Gate() { return *gate_; }

 signals:
  // One command to apply. A ticket other than 0 is owed an answer through Answer(); 0: none (an
  // element of a UECP frame).
  void command(quint64 ticket, const skyfon::inputs::StationCommand& command);

 private:
  struct Client;
  struct Datagram;
  // Where a line's answer goes: a TCP client (in order behind its earlier lines) or the reply to
  // a datagram (its place in it).
  struct Owed {
    QPointer<QTcpSocket> socket;
    std::shared_ptr<Datagram> datagram;
    std::size_t index = 0;
  };
  // What one turn of the event loop may still do.
  struct Budget {
    int units = 0;
    qint64 bytes = 0;
  };
  // How the commands of one line have ended so far.
  struct Tally {
    int remaining = 0;
    bool anyDone = false;
    bool anyRefused = false;
  };

  void Accept();
  void ClientEnded(QTcpSocket* socket);
  void DatagramsReady();
  // Reads the next datagram whole: into datagrams_, or dropped when its sender may not send;
  // false when none was there.
  bool ReadDatagram();
  void ArmSilence(QTcpSocket* socket, Client& client);
  // Whether the client's answers not yet sent pass the bound: it is not read meanwhile.
  bool Held(const QTcpSocket* socket) const;
  // One turn of the event loop's reading and taking, over all sources in a ring.
  void PostPump();
  void Pump();
  bool VisitClient(QTcpSocket* socket, Budget& budget);
  bool VisitDatagrams(Budget& budget);
  bool HasWork() const;
  void Remove(QTcpSocket* socket);
  // Takes one event of a source; `owed` says where a line's answer goes.
  void Take(EncoderEvent& event, const Owed& owed);
  // An answer that is known at once, or the ticket that the window will answer.
  quint64 OweAnswer(const Owed& owed);
  void Reply(const Owed& owed, quint64 ticket, LineReply reply);
  void FlushAnswers(QTcpSocket* socket);
  void SendReply(Datagram& datagram);
  void Offer(quint64 ticket, const StationCommand& command);
  void Emit(quint64 ticket, const StationCommand& command);
  void Refill();
  void ReleaseWaiting();

  Limits limits_;
  Vet vet_;
  QTcpServer* tcp_ = nullptr;
  QUdpSocket* udp_ = nullptr;
  QTimer* refill_ = nullptr;
  TPortGate* gate_ = nullptr;
  std::optional<EncoderEndpoint> listening_;
  std::map<QTcpSocket*, std::unique_ptr<Client>> clients_;
  std::vector<QTcpSocket*> ring_;          // the clients in the order they came
  std::size_t nextVisit_ = 0;              // where the next turn starts in the ring (UDP last)
  bool pumpPosted_ = false;
  bool pumping_ = false;
  QByteArray datagramBuffer_;
  std::deque<std::shared_ptr<Datagram>> datagrams_;  // read, their lines being taken (the first)
  QHash<quint64, Owed> owed_;
  std::map<quint64, Tally> tallies_;
  quint64 nextTicket_ = 1;
  double tokens_ = 0;
  bool turnTaken_ = false;      // a command has gone out in this turn of the event loop
  bool turnEndPosted_ = false;
  qint64 lastRefillMs_ = 0;
  std::vector<StationCommand> waiting_;  // at most one per element, oldest first
  UecpAddress stationAddress_;
  Counts counts_;
};

}  // namespace skyfon::inputs
