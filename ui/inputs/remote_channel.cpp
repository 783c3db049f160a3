// The remote channel's name, its line format and the client side of a command start.
#include "ui/inputs/remote_channel.hpp"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLocalSocket>

#include <cstdio>

#include "hw/build_profile.hpp"
#include "skyfon_usage.h"

#include <algorithm>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <QProcessEnvironment>

#include "ui/inputs/pipe_peer.hpp"
#else
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace skyfon::remote {
namespace {

// One server per card generation: the two programs drive different cards.
QString SocketFileName() {
  return QStringLiteral("Skyfon_RDS_%1").arg(SKYFON_PROFILE);
}

// How long a client waits for the running copy's answer. An "Update RDS" of the 2005 build spins
// its pauses for a while before the window reads the next request.
constexpr int kAnswerTimeoutMs = 120000;

#ifndef _WIN32
// The folder exists (made here with mode 0700 when missing), is a real folder (no symbolic link),
// belongs to this user and lets nobody else in. Empty when it is fit, else the reason.
QString PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return QStringLiteral("cannot create %1: %2")
        .arg(QString::fromStdString(path), QString::fromUtf8(std::strerror(errno)));
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return QStringLiteral("cannot inspect %1: %2")
        .arg(QString::fromStdString(path), QString::fromUtf8(std::strerror(errno)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return QStringLiteral("%1 is not a folder").arg(QString::fromStdString(path));
  }
  if (st.st_uid != geteuid()) {
    return QStringLiteral("%1 belongs to another user").arg(QString::fromStdString(path));
  }
  if ((st.st_mode & 0077) != 0) {
    // Ours, so we may close it; a folder that others could enter until now is not trusted.
    return QStringLiteral("%1 is open to other users (mode %2); it must be 0700")
        .arg(QString::fromStdString(path))
        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
  }
  return {};
}
#endif

// The pause between two tries to reach a copy that does not take connections yet.
constexpr std::chrono::milliseconds kRetryPause{20};

QString Seconds(int ms) { return QString::number(ms / 1000); }

}  // namespace

bool PeerIsThisUser(const QLocalSocket& socket, bool peerIsServer, QString* problem) {
#ifdef _WIN32
  std::string why;
  if (PipePeerIsUser(reinterpret_cast<void*>(socket.socketDescriptor()),
                     peerIsServer ? PipePeer::Server : PipePeer::Client, nullptr, &why)) {
    return true;
  }
  if (problem != nullptr) *problem = QString::fromStdString(why);
  return false;
#else
  // The socket lies in a folder that only this user can enter (Channel()).
  (void)socket;
  (void)peerIsServer;
  (void)problem;
  return true;
#endif
}

ChannelName Channel() {
#ifdef _WIN32
  // The server limits the pipe to this user (UserAccessOption); the user's name keeps two users'
  // copies apart.
  const QString user = QProcessEnvironment::systemEnvironment().value(QStringLiteral("USERNAME"));
  return {SocketFileName() + QLatin1Char('-') + user, {}};
#else
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    folder = std::string(runtime) + "/skyfon-rds";
  } else {
    // No session folder: one of this user's own under /tmp, checked like the session one, so a
    // folder that somebody else made beforehand is refused rather than used.
    folder = "/tmp/skyfon-rds-" + std::to_string(geteuid());
  }
  const QString problem = PrivateFolder(folder);
  if (!problem.isEmpty()) return {std::nullopt, problem};
  return {QString::fromStdString(folder) + QLatin1Char('/') + SocketFileName(), {}};
#endif
}

QString UsageText(const QString& programName) {
  return QString::fromUtf8(SKYFON_USAGE_TEXT).arg(programName);
}

QString ClaimFile(const QString& name) { return name + QStringLiteral(".lock"); }

#ifdef _WIN32
bool ClaimHeld(const QString& name) {
  const std::wstring mutexName = (QStringLiteral("Local\\") + name).toStdWString();
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, mutexName.c_str());
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

Reach ConnectToRunningCopy(QLocalSocket& socket, const QString& name, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    socket.connectToServer(name);
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
      return {Reach::Kind::Connected, {}};
    }
    const bool nobody = socket.error() == QLocalSocket::ServerNotFoundError ||
                        socket.error() == QLocalSocket::ConnectionRefusedError;
    socket.abort();
    if (nobody && !ClaimHeld(name)) return {Reach::Kind::NoCopy, {}};
    if (deadline.hasExpired()) {
      return {Reach::Kind::Busy, QStringLiteral("the running copy did not take the request within %1 s")
                                     .arg(Seconds(timeoutMs))};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}
#else
bool ClaimHeld(const QString& name) {
  const QByteArray path = ClaimFile(name).toLocal8Bit();
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

Reach ConnectToRunningCopy(QLocalSocket& socket, const QString& name, int timeoutMs) {
  const QByteArray path = name.toLocal8Bit();
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (static_cast<std::size_t>(path.size()) >= sizeof addr.sun_path) {
    return {Reach::Kind::Failed, QStringLiteral("the channel's path is too long: %1").arg(name)};
  }
  std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  QDeadlineTimer deadline(timeoutMs);
  bool queueFull = false;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      return {Reach::Kind::Failed, QStringLiteral("cannot make a socket: %1")
                                       .arg(QString::fromUtf8(std::strerror(errno)))};
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      if (socket.setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        return {Reach::Kind::Connected, {}};
      }
      ::close(fd);
      return {Reach::Kind::Failed, socket.errorString()};
    }
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
      // A listener whose queue is full: a copy that works and has not come back to its loop.
      queueFull = true;
    } else if (error == ECONNREFUSED || error == ENOENT) {
      // Nobody listens. A start that holds the claim is on its way to listening.
      if (!ClaimHeld(name)) return {Reach::Kind::NoCopy, {}};
    } else {
      return {Reach::Kind::Failed, QStringLiteral("cannot connect to %1: %2")
                                       .arg(name, QString::fromUtf8(std::strerror(error)))};
    }
    if (deadline.hasExpired()) {
      return {Reach::Kind::Busy,
              queueFull ? QStringLiteral("the running copy is working and did not take the request "
                                         "within %1 s")
                              .arg(Seconds(timeoutMs))
                        : QStringLiteral("a copy of this program is starting and did not take the "
                                         "request within %1 s")
                              .arg(Seconds(timeoutMs))};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}
#endif

int RunClient(const Request& request) {
  const ChannelName channel = Channel();
  if (!channel.name) {
    std::fprintf(stderr, "cannot reach a running copy: %s\n", channel.problem.toUtf8().constData());
    return kExitNoCopy;
  }
  QLocalSocket socket;
  const Reach reach = ConnectToRunningCopy(socket, *channel.name, kConnectTimeoutMs);
  switch (reach.kind) {
    case Reach::Kind::Connected:
      break;
    case Reach::Kind::NoCopy:
      std::fprintf(stderr, "no copy of this program is running for this user\n");
      return kExitNoCopy;
    case Reach::Kind::Busy:
      std::fprintf(stderr, "card busy: %s\n", reach.reason.toUtf8().constData());
      return kExitBusy;
    case Reach::Kind::Failed:
      std::fprintf(stderr, "cannot reach a running copy: %s\n", reach.reason.toUtf8().constData());
      return kExitNoCopy;
  }
  QString stranger;
  if (!PeerIsThisUser(socket, true, &stranger)) {
    std::fprintf(stderr, "the channel %s is held by a program that is not this user's (%s)\n",
                 channel.name->toUtf8().constData(), stranger.toUtf8().constData());
    return kExitNoCopy;
  }
  const QByteArray line = EncodeRequest(request);
  if (line.size() > kMaxRequestBytes) {
    std::fprintf(stderr, "the command is longer than the channel takes (%d bytes)\n",
                 kMaxRequestBytes);
    return kExitRefused;
  }
  socket.write(line);
  socket.flush();
  QByteArray answer;
  QDeadlineTimer deadline(kAnswerTimeoutMs);
  // A socket that the copy closed with nothing left to read is closed here too: it is read only
  // while it is open (Qt warns on stderr of a read from a closed one).
  while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
    socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    if (socket.isOpen()) answer += socket.readAll();
  }
  if (socket.isOpen()) answer += socket.readAll();
  if (socket.state() == QLocalSocket::ConnectedState) {
    std::fprintf(stderr, "card busy: the running copy did not answer within %s s\n",
                 Seconds(kAnswerTimeoutMs).toUtf8().constData());
    return kExitBusy;
  }
  const ClientReport report = ReportAnswer(answer);
  std::fwrite(report.out.constData(), 1, static_cast<std::size_t>(report.out.size()), stdout);
  std::fwrite(report.err.constData(), 1, static_cast<std::size_t>(report.err.size()), stderr);
  return report.exitCode;
}

RaiseOutcome RaiseRunningCopy(QString* reason) {
  const ChannelName channel = Channel();
  if (!channel.name) return RaiseOutcome::NoCopy;
  QLocalSocket socket;
  const Reach reach = ConnectToRunningCopy(socket, *channel.name, kConnectTimeoutMs);
  if (reach.kind == Reach::Kind::NoCopy) return RaiseOutcome::NoCopy;
  if (reach.kind != Reach::Kind::Connected) {
    *reason = reach.reason;
    return RaiseOutcome::Busy;
  }
  // Another user's program holding the name is no running copy of ours: it learns nothing.
  if (!PeerIsThisUser(socket, true, nullptr)) return RaiseOutcome::NoCopy;
  socket.write(EncodeRequest({QStringLiteral("raise"), {}}));
  socket.flush();
  QByteArray answer;
  QDeadlineTimer deadline(10000);
  while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
    socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    if (socket.isOpen()) answer += socket.readAll();
  }
  // A copy that took the request runs: this start must not open a second window, also when the
  // copy is too busy to answer at once (it comes forward when it gets to the request).
  return RaiseOutcome::Raised;
}

}  // namespace skyfon::remote
