// The running window's end of the remote channel: takes one request per connection, without
// ever waiting for a client (requests are read as they arrive, bounded in size and time), and
// carries it out through the window's own controls and handlers.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "ui/main/remote_channel.hpp"

class QLocalServer;
class QLocalSocket;
class TfoMain;

class TRemoteServer : public QObject {
  Q_OBJECT

 public:
  explicit TRemoteServer(TfoMain& window);

  // Listens on the channel. False with the reason when the channel cannot be used; the window
  // runs on without it.
  bool Listen(QString* problem);

  // Carries out one request on the window. Public for the window tests.
  static skyfon::remote::Answer Execute(TfoMain& window, const skyfon::remote::Request& request);

  // The frequency of a --freq value (skyfon::remote::ParseMHz). Public for the window tests.
  static std::optional<std::uint32_t> ParseMHz(const QString& text);

 private:
  void Accept();
  void Serve(QLocalSocket* socket);

  TfoMain& window_;
  QLocalServer* server_ = nullptr;
};
