// The encoder port's gate on its sockets: each TCP connection and each datagram is judged by its
// sender (port_peer.hpp) before a byte of it is read. Refused ones are closed or dropped unread.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "ui/inputs/port_peer.hpp"

class QHostAddress;
class QNetworkDatagram;
class QTcpSocket;

namespace skyfon::inputs {

class TPortGate : public QObject {
 public:
  // The system's socket tables, this program's user, an empty allow-list.
  explicit TPortGate(QObject* parent = nullptr);
  TPortGate(std::unique_ptr<peer::PeerGate> gate, QObject* parent);

  peer::PeerGate& Rules() { return *gate_; }
  const peer::PeerGate& Rules() const { return *gate_; }

  // Whether the connection's peer may send; a refusal is counted and said (PeerGate::Take).
  bool Admit(const QTcpSocket& socket);
  // Whether a datagram's sender may send to the port `ourPort`.
  bool Admit(const QHostAddress& sender, quint16 senderPort, quint16 ourPort);

  static peer::Address ToPeer(const QHostAddress& address);

 private:
  bool IsOwnAddress(const peer::Address& address);
  // Verdicts and this machine's addresses are kept for one turn of the event loop: the datagrams
  // read in one turn were all in the system's queue already, so one look at the tables serves
  // each sender among them.
  void ForgetAtTurnEnd();

  std::unique_ptr<peer::PeerGate> gate_;
  QHash<QString, peer::Verdict> verdicts_;
  std::optional<std::vector<peer::Address>> own_;
  bool forgetPosted_ = false;
};

}  // namespace skyfon::inputs
