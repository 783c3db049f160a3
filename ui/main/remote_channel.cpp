// The remote channel's name, its line format and the client side of a command start.
#include "ui/main/remote_channel.hpp"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFileInfo>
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

struct CommandInfo {
  const char* name;
  bool argument;
};
const CommandInfo kCommands[] = {
    {"freq", true}, {"power", true}, {"on", false},         {"off", false},
    {"stereo", false}, {"mono", false}, {"ps", true},       {"rt", true},
    {"update-rds", false}, {"status", false}, {"now-playing", true},
    {"now-playing-template", true}};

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

bool IsClientCommand(const QString& option, bool* takesArgument) {
  for (const CommandInfo& c : kCommands) {
    if (option == QLatin1String(c.name)) {
      if (takesArgument != nullptr) *takesArgument = c.argument;
      return true;
    }
  }
  return false;
}

QByteArray EncodeRequest(const Request& request) {
  QByteArray line = request.command.toUtf8();
  if (!request.argument.isEmpty()) line += ' ' + request.argument.toUtf8();
  return line + '\n';
}

std::optional<Request> DecodeRequest(const QByteArray& line) {
  const QString text = QString::fromUtf8(line);
  const qsizetype blank = text.indexOf(QLatin1Char(' '));
  Request r;
  r.command = blank < 0 ? text : text.left(blank);
  r.argument = blank < 0 ? QString() : text.mid(blank + 1);
  if (r.command.isEmpty()) return std::nullopt;
  return r;
}

QByteArray EncodeAnswer(const Answer& answer) {
  QByteArray out;
  switch (answer.kind) {
    case Answer::Kind::Ok:
      out = "ok\n";
      for (const QString& l : answer.lines) out += l.toUtf8() + '\n';
      break;
    case Answer::Kind::Refused:
      out = "error " + answer.reason.toUtf8() + '\n';
      break;
    case Answer::Kind::Busy:
      out = "busy " + answer.reason.toUtf8() + '\n';
      break;
  }
  return out;
}

Answer DecodeAnswer(const QByteArray& bytes) {
  QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  Answer a;
  if (lines.isEmpty()) {
    a.kind = Answer::Kind::Refused;
    a.reason = QStringLiteral("the running copy closed the channel without an answer");
    return a;
  }
  const QString first = lines.takeFirst();
  if (first == QLatin1String("ok")) {
    a.lines = lines;
  } else if (first.startsWith(QLatin1String("busy "))) {
    a.kind = Answer::Kind::Busy;
    a.reason = first.mid(5);
  } else if (first.startsWith(QLatin1String("error "))) {
    a.kind = Answer::Kind::Refused;
    a.reason = first.mid(6);
  } else {
    a.kind = Answer::Kind::Refused;
    a.reason = QStringLiteral("unreadable answer from the running copy");
  }
  return a;
}

ClientPlan PlanFromArguments(const QStringList& arguments) {
  ClientPlan plan;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (!a.startsWith(QLatin1String("--"))) continue;  // Qt's own options (-platform ...)
    if (a == QLatin1String("--help")) return {ClientPlan::Mode::Help, {}, {}};
    if (a == QLatin1String("--version")) return {ClientPlan::Mode::Version, {}, {}};
    const QString name = a.mid(2);
    bool takes = false;
    if (!IsClientCommand(name, &takes)) {
      return {ClientPlan::Mode::BadUsage, {}, QStringLiteral("unknown option %1").arg(a)};
    }
    if (plan.mode == ClientPlan::Mode::Command) {
      return {ClientPlan::Mode::BadUsage, {}, QStringLiteral("one command at a time")};
    }
    plan.mode = ClientPlan::Mode::Command;
    plan.request.command = name;
    if (takes) {
      if (i + 1 >= arguments.size()) {
        return {ClientPlan::Mode::BadUsage, {}, QStringLiteral("%1 needs a value").arg(a)};
      }
      plan.request.argument = arguments[++i];
      // The running copy has a working folder of its own: a file is named by its full path.
      if (name == QLatin1String("now-playing") && !plan.request.argument.isEmpty()) {
        plan.request.argument = QFileInfo(plan.request.argument).absoluteFilePath();
      }
      if (plan.request.argument.contains(QLatin1Char('\n')) ||
          plan.request.argument.contains(QLatin1Char('\r'))) {
        return {ClientPlan::Mode::BadUsage, {}, QStringLiteral("%1: a line break in the value").arg(a)};
      }
    }
  }
  return plan;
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
  const Answer a = DecodeAnswer(answer);
  switch (a.kind) {
    case Answer::Kind::Ok:
      for (const QString& l : a.lines) std::printf("%s\n", l.toUtf8().constData());
      if (a.lines.isEmpty()) std::printf("ok\n");
      return kExitDone;
    case Answer::Kind::Busy:
      std::fprintf(stderr, "card busy: %s\n", a.reason.toUtf8().constData());
      return kExitBusy;
    case Answer::Kind::Refused:
      break;
  }
  std::fprintf(stderr, "refused: %s\n", a.reason.toUtf8().constData());
  return kExitRefused;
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
