// The running window's end of the remote channel: claiming, listening, reading requests.
#include "ui/inputs/remote_server.hpp"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <iostream>

#include "hw/build_profile.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using skyfon::BuildProfile;
using skyfon::remote::Answer;
using skyfon::remote::Request;

namespace {

Answer Refuse(const QString& reason) { return {Answer::Kind::Refused, reason, {}}; }
Answer Done(QStringList lines = {}) { return {Answer::Kind::Ok, {}, std::move(lines)}; }
Answer Busy(const QString& reason) { return {Answer::Kind::Busy, reason, {}}; }

QString TooManyClients() {
  return QStringLiteral("more than %1 requests at once; try again")
      .arg(skyfon::remote::kMaxClientsAtOnce);
}

#ifndef _WIN32
QString ErrnoText(int error) { return QString::fromUtf8(std::strerror(error)); }

int Reserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Out of descriptors, UndefinedBehaviorSanitizer's check of a polymorphic object's type cannot
// run (it asks the kernel through a pipe whether the object's vtable is readable) and reports a
// sound QSocketNotifier as an object with an invalid vptr. The functions that run in that state
// leave that one check out; every other check stays.
#if defined(__GNUC__)
#define SKYFON_OUT_OF_DESCRIPTORS_SAFE __attribute__((no_sanitize("vptr")))
#else
#define SKYFON_OUT_OF_DESCRIPTORS_SAFE
#endif
#endif

}  // namespace

TRemoteServer::TRemoteServer() = default;

TRemoteServer::~TRemoteServer() {
#ifdef _WIN32
  if (claim_ != nullptr) CloseHandle(static_cast<HANDLE>(claim_));
#else
  delete notifier_;
  if (listener_ >= 0) {
    // Ours while the claim is held: nobody else listens there.
    ::unlink(name_.toLocal8Bit().constData());
    ::close(listener_);
  }
  if (spare_ >= 0) ::close(spare_);
  if (claim_ >= 0) ::close(claim_);  // closing releases the claim
#endif
}

void TRemoteServer::Attach(QObject& owner, Handler handler) {
  handler_ = std::move(handler);
  connect(&owner, &QObject::destroyed, this, [this] { handler_ = nullptr; });
}

#ifdef _WIN32

TRemoteServer::Claim TRemoteServer::Listen(QString* problem) {
  const skyfon::remote::ChannelName channel = skyfon::remote::Channel();
  if (!channel.name) {
    *problem = channel.problem;
    return Claim::Unavailable;
  }
  name_ = *channel.name;
  const std::wstring mutexName = (QStringLiteral("Local\\") + name_).toStdWString();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  if (mutex == nullptr) {
    *problem = QStringLiteral("cannot claim %1 (error %2)").arg(name_).arg(GetLastError());
    return Claim::Unavailable;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return Claim::OtherCopy;
  }
  claim_ = mutex;
  return Claim::Listening;
}

bool TRemoteServer::Start(QString* problem) {
  // A pipe name is public: one that some program holds already is ours only if it runs as this
  // user. Listening beside another user's pipe would hand our clients to it.
  {
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(1000)) {
      QString why;
      *problem = skyfon::remote::PeerIsThisUser(probe, true, &why)
                     ? QStringLiteral("another copy of this program already listens on %1").arg(name_)
                     : QStringLiteral("%1 is held by a program that is not this user's (%2)")
                           .arg(name_, why);
      return false;
    }
  }
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &TRemoteServer::Accept);
  if (!server_->listen(name_)) {
    *problem = server_->errorString();
    return false;
  }
  return true;
}

void TRemoteServer::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!HasRoom()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      socket->write(skyfon::remote::EncodeAnswer(Busy(TooManyClients())));
      socket->disconnectFromServer();
      continue;
    }
    Serve(socket);
  }
}

#else

TRemoteServer::Claim TRemoteServer::Listen(QString* problem) {
  const skyfon::remote::ChannelName channel = skyfon::remote::Channel();
  if (!channel.name) {
    *problem = channel.problem;
    return Claim::Unavailable;
  }
  name_ = *channel.name;
  const QByteArray path = name_.toLocal8Bit();
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (static_cast<std::size_t>(path.size()) >= sizeof addr.sun_path) {
    *problem = QStringLiteral("the channel's path is too long: %1").arg(name_);
    return Claim::Unavailable;
  }
  std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));

  // The claim: a write lock on the claim file, which the system releases when this process ends
  // however it ends. Two starts at the same moment: one gets it.
  const QByteArray claimPath = skyfon::remote::ClaimFile(name_).toLocal8Bit();
  claim_ = ::open(claimPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                                             O_NOCTTY, 0600);
  struct stat st {};
  if (claim_ < 0 || ::fstat(claim_, &st) != 0 || !S_ISREG(st.st_mode)) {
    *problem = QStringLiteral("cannot use %1: %2")
                   .arg(QString::fromLocal8Bit(claimPath), claim_ < 0 ? ErrnoText(errno)
                                                                      : QStringLiteral("not a file"));
    return Claim::Unavailable;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(claim_, F_SETLK, &lock) != 0) {
    const int error = errno;
    ::close(claim_);
    claim_ = -1;
    if (error == EAGAIN || error == EACCES) return Claim::OtherCopy;
    *problem = QStringLiteral("cannot lock %1: %2").arg(QString::fromLocal8Bit(claimPath), ErrnoText(error));
    return Claim::Unavailable;
  }

  // A copy of a version without the claim may listen there: it is the running copy.
  {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool live = probe >= 0 &&
                      (::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
                       errno == EAGAIN);
    if (probe >= 0) ::close(probe);
    if (live) {
      ::close(claim_);
      claim_ = -1;
      return Claim::OtherCopy;
    }
  }
  // A socket left behind by a copy that ended without closing it: nobody answers on it.
  ::unlink(path.constData());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0) {
    *problem = QStringLiteral("cannot listen on %1: %2").arg(name_, ErrnoText(errno));
    if (listener_ >= 0) {
      ::unlink(path.constData());
      ::close(listener_);
      listener_ = -1;
    }
    // The claim stays: this copy is the one that runs, without a channel.
    return Claim::Unavailable;
  }
  spare_ = Reserve();
  return Claim::Listening;
}

bool TRemoteServer::Start(QString* /*problem*/) {
  notifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TRemoteServer::AcceptPending);
  retry_ = new QTimer(this);
  retry_->setSingleShot(true);
  connect(retry_, &QTimer::timeout, this, &TRemoteServer::RetryAccepting);
  // Connections made before the loop ran wait in the queue.
  QTimer::singleShot(0, this, &TRemoteServer::AcceptPending);
  return true;
}

void TRemoteServer::SayExhausted() {
  if (saidExhausted_) return;
  saidExhausted_ = true;
  // One write, so that a reader of the log never sees half the line.
  std::cerr << "remote control: out of file descriptors; later starts are answered busy until "
               "some are free again (the channel stays)\n";
}

void TRemoteServer::TurnAway(int fd, const QString& reason) {
  // What the client sent is read first: closing over unread bytes could cost it the answer.
  char request[skyfon::remote::kMaxRequestBytes + 1];
  while (::recv(fd, request, sizeof request, MSG_DONTWAIT) > 0) {
  }
  const QByteArray line = skyfon::remote::EncodeAnswer(Busy(reason));
  [[maybe_unused]] const ssize_t sent = ::send(fd, line.constData(), static_cast<std::size_t>(line.size()),
                                               MSG_DONTWAIT | MSG_NOSIGNAL);
  ::close(fd);
}

SKYFON_OUT_OF_DESCRIPTORS_SAFE void TRemoteServer::RetryAccepting() {
  notifier_->setEnabled(true);
  AcceptPending();
}

SKYFON_OUT_OF_DESCRIPTORS_SAFE void TRemoteServer::AcceptPending() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      // Out of descriptors (or memory): the listener stays. With the reserve descriptor given
      // up for a moment, a waiting client hears that the window is busy.
      SayExhausted();
      if (spare_ >= 0) {
        ::close(spare_);
        spare_ = -1;
        const int turned = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (turned >= 0) {
          TurnAway(turned, QStringLiteral("the window is out of file descriptors; try again"));
        }
        spare_ = Reserve();
        if (turned >= 0 && spare_ >= 0) continue;
      }
      // Nothing to answer with: the clients wait in the queue, and accepting goes on later.
      notifier_->setEnabled(false);
      retry_->start(100);
      return;
    }
    if (!HasRoom()) {
      TurnAway(fd, TooManyClients());
      continue;
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
      ::close(fd);
      delete socket;
      continue;
    }
    Serve(socket);
  }
}

#endif

Answer TRemoteServer::Dispatch(const Request& request) {
  const bool raise = request.command == QLatin1String("raise");
  Answer answer;
  if (!handler_) {
    // The window is being made (its open-failure box may be up).
    if (const std::optional<QString> refusal = skyfon::remote::CommandRefusal(request)) {
      return Refuse(*refusal);
    }
    answer = raise ? Done() : Busy(QStringLiteral("the window is still starting"));
  } else {
    answer = handler_(request);
  }
  // A box of the start (open failure, a failed activation step) holds the program: it comes to
  // the front, over the window.
  if (raise && answer.kind == Answer::Kind::Ok) {
    if (QWidget* box = QApplication::activeModalWidget()) {
      box->show();
      box->raise();
      box->activateWindow();
    }
  }
  return answer;
}

void TRemoteServer::Serve(QLocalSocket* socket) {
  // The pipe admits this user only; a client that is somebody else is not served at all.
  if (!skyfon::remote::PeerIsThisUser(*socket, false, nullptr)) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  ++*served_;
  connect(socket, &QObject::destroyed, [served = served_] { --*served; });
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  auto* timeout = new QTimer(socket);
  timeout->setSingleShot(true);
  auto answered = std::make_shared<bool>(false);
  auto buffer = std::make_shared<QByteArray>();
  auto answer = [socket, answered, timeout](const Answer& a) {
    *answered = true;
    timeout->stop();
    socket->write(skyfon::remote::EncodeAnswer(a));
    socket->disconnectFromServer();  // after what was written has gone out
  };
  connect(timeout, &QTimer::timeout, socket, [answer, answered] {
    if (!*answered) answer(Refuse(QStringLiteral("no complete request in time")));
  });
  connect(socket, &QLocalSocket::readyRead, socket, [this, socket, answer, answered, buffer] {
    if (*answered) {
      socket->readAll();
      return;
    }
    *buffer += socket->read(skyfon::remote::kMaxRequestBytes - buffer->size());
    const skyfon::remote::Received got = skyfon::remote::ReceivedRequest(*buffer);
    if (got.kind == skyfon::remote::Received::Kind::Incomplete) return;
    if (got.kind == skyfon::remote::Received::Kind::TooLong) {
      answer(Refuse(QStringLiteral("request longer than %1 bytes")
                        .arg(skyfon::remote::kMaxRequestBytes)));
      return;
    }
    const std::variant<Request, QString> request = skyfon::remote::DecodeRequest(got.line);
    if (const QString* refusal = std::get_if<QString>(&request)) {
      answer(Refuse(*refusal));
      return;
    }
    answer(Dispatch(std::get<Request>(request)));
  });
  timeout->start(skyfon::remote::kRequestTimeoutMs);
  if (socket->bytesAvailable() > 0) emit socket->readyRead();
}

