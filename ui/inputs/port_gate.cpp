// The encoder port's gate: Qt's sockets and addresses handed to the peer rules.
#include "ui/inputs/port_gate.hpp"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace skyfon::inputs {

using peer::Endpoint;
using peer::Transport;

TPortGate::TPortGate(QObject* parent)
    : TPortGate(std::make_unique<peer::PeerGate>(peer::SystemTables(), peer::ThisUser()), parent) {}

TPortGate::TPortGate(std::unique_ptr<peer::PeerGate> gate, QObject* parent)
    : QObject(parent), gate_(std::move(gate)) {}

peer::Address TPortGate::ToPeer(const QHostAddress& address) {
  peer::Address out;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    const quint32 v4 = address.toIPv4Address();
    for (int i = 0; i < 4; ++i) out.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v4 >> (24 - 8 * i));
    return out;
  }
  out.v6 = true;
  const Q_IPV6ADDR v6 = address.toIPv6Address();
  for (int i = 0; i < 16; ++i) out.bytes[static_cast<std::size_t>(i)] = v6[i];
  return out;
}

bool TPortGate::IsOwnAddress(const peer::Address& address) {
  const peer::Address a = peer::Unmapped(address);
  if (peer::IsLoopback(a)) return true;
  if (!own_) {
    own_.emplace();
    for (const QHostAddress& mine : QNetworkInterface::allAddresses()) own_->push_back(peer::Unmapped(ToPeer(mine)));
    ForgetAtTurnEnd();
  }
  return std::find(own_->begin(), own_->end(), a) != own_->end();
}

void TPortGate::ForgetAtTurnEnd() {
  if (forgetPosted_) return;
  forgetPosted_ = true;
  QTimer::singleShot(0, this, [this] {
    forgetPosted_ = false;
    verdicts_.clear();
    own_.reset();
  });
}

bool TPortGate::Admit(const QTcpSocket& socket) {
  const Endpoint peer{ToPeer(socket.peerAddress()), socket.peerPort()};
  const Endpoint us{ToPeer(socket.localAddress()), socket.localPort()};
  return gate_->Admit(Transport::Tcp, peer, us, IsOwnAddress(peer.address));
}

bool TPortGate::Admit(const QHostAddress& sender, quint16 senderPort, quint16 ourPort) {
  const Endpoint peer{ToPeer(sender), senderPort};
  const Endpoint us{{}, ourPort};
  const QString key = QString::fromStdString(peer::EndpointText(peer));
  auto known = verdicts_.find(key);
  if (known == verdicts_.end()) {
    known = verdicts_.insert(key, gate_->Judge(Transport::Udp, peer, us, IsOwnAddress(peer.address)));
    ForgetAtTurnEnd();
  }
  return gate_->Take(known.value(), Transport::Udp, peer);
}

}  // namespace skyfon::inputs
