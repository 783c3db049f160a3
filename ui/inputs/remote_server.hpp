// The running window's end of the remote channel: takes one request per connection, without
// ever waiting for a client (requests are read as they arrive, bounded in size and time), and
// hands it to the window, which carries it out through its own controls and handlers.
//
// The channel is claimed before the window exists (main.cpp): one start at a time can claim it,
// and a start that finds it claimed hands itself over to the copy that holds it. Requests are
// served from the moment the application object runs its loop, also while a message box of the
// window's start is up (the open-failure box, an error box of the activation): until the window's
// activation has ended they are answered busy, but for a raise, which brings the window or the
// box forward.
//
// Load: at most kMaxClientsAtOnce clients are served at once; another one is answered busy at
// once. A window that runs out of file descriptors says so once, answers the clients it cannot
// take busy (with a descriptor kept in reserve for that) or leaves them queued, and goes on
// accepting when descriptors are free again: its socket stays.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "ui/inputs/remote_channel.hpp"

class QLocalServer;
class QLocalSocket;
class QSocketNotifier;
class QTimer;

class TRemoteServer : public QObject {
  Q_OBJECT

 public:
  TRemoteServer();
  ~TRemoteServer() override;
  TRemoteServer(const TRemoteServer&) = delete;
  TRemoteServer& operator=(const TRemoteServer&) = delete;

  // Claims the channel for this start and (POSIX) listens on it; needs no application object,
  // so that it comes before everything else. Listening: this start holds it (a socket left by a
  // copy that ended without closing it is replaced); connections wait in the socket's queue until
  // Start(). OtherCopy: another start holds it. Unavailable: no channel (the reason in `problem`);
  // the window runs without one.
  enum class Claim { Listening, OtherCopy, Unavailable };
  Claim Listen(QString* problem);

  // Starts serving the claimed channel; needs the application object. False with the reason
  // when the channel cannot be served after all.
  bool Start(QString* problem);

  // What carries out a request once the window exists; dropped when `owner` goes.
  using Handler = std::function<skyfon::remote::Answer(const skyfon::remote::Request&)>;
  void Attach(QObject& owner, Handler handler);

 private:
  skyfon::remote::Answer Dispatch(const skyfon::remote::Request& request);
  void Serve(QLocalSocket* socket);
  // Whether another client may be served now (kMaxClientsAtOnce).
  bool HasRoom() const { return *served_ < skyfon::remote::kMaxClientsAtOnce; }

  Handler handler_;  // none: the window is still being made
  std::shared_ptr<int> served_ = std::make_shared<int>(0);  // clients being served now
  QString name_;

#ifdef _WIN32
  void Accept();
  void* claim_ = nullptr;  // the named mutex
  QLocalServer* server_ = nullptr;
#else
  void AcceptPending();
  // After a pause out of descriptors: listens again and takes what waits.
  void RetryAccepting();
  void TurnAway(int fd, const QString& reason);
  void SayExhausted();
  int claim_ = -1;    // the locked claim file
  int listener_ = -1;
  int spare_ = -1;    // kept in reserve to turn a client away when descriptors run out
  bool saidExhausted_ = false;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* retry_ = nullptr;
#endif
};
