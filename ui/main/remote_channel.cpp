// The remote channel's name, its line format and the client side of a command start.
#include "ui/main/remote_channel.hpp"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLocalSocket>

#include <cstdio>

#include "hw/build_profile.hpp"
#include "skyfon_usage.h"

#ifdef _WIN32
#include <QProcessEnvironment>

#include "ui/main/pipe_peer.hpp"
#else
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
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

int RunClient(const Request& request) {
  const ChannelName channel = Channel();
  if (!channel.name) {
    std::fprintf(stderr, "cannot reach a running copy: %s\n", channel.problem.toUtf8().constData());
    return kExitNoCopy;
  }
  QLocalSocket socket;
  socket.connectToServer(*channel.name);
  if (!socket.waitForConnected(5000)) {
    std::fprintf(stderr, "no copy of this program is running for this user\n");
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
  while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
    socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    answer += socket.readAll();
  }
  answer += socket.readAll();
  if (socket.state() == QLocalSocket::ConnectedState) {
    std::fprintf(stderr, "card busy: the running copy did not answer in time\n");
    return kExitBusy;
  }
  const ClientReport report = ReportAnswer(answer);
  std::fwrite(report.out.constData(), 1, static_cast<std::size_t>(report.out.size()), stdout);
  std::fwrite(report.err.constData(), 1, static_cast<std::size_t>(report.err.size()), stderr);
  return report.exitCode;
}

bool RaiseRunningCopy() {
  const ChannelName channel = Channel();
  if (!channel.name) return false;
  QLocalSocket socket;
  socket.connectToServer(*channel.name);
  if (!socket.waitForConnected(2000)) return false;
  // Another user's program holding the name is no running copy of ours: it learns nothing.
  if (!PeerIsThisUser(socket, true, nullptr)) return false;
  socket.write(EncodeRequest({QStringLiteral("raise"), {}}));
  socket.flush();
  QByteArray answer;
  QDeadlineTimer deadline(10000);
  while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
    socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    answer += socket.readAll();
  }
  // A copy that answers at all runs: this start must not open a second window.
  return true;
}

}  // namespace skyfon::remote
