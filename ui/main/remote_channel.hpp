// The local channel through which a second start of the program reaches the running window:
// where its socket lives (a folder only this user can enter), the request and answer lines, and
// the client side that the program entry runs when it is started with a command.
#pragma once

#include <QString>
#include <QStringList>

class QLocalSocket;

#include <optional>
#include <string>

namespace skyfon::remote {

// Longest request line the running window accepts (command, blank, argument, line end).
inline constexpr int kMaxRequestBytes = 1024;
// How long the running window waits for a connected client to send its whole request.
inline constexpr int kRequestTimeoutMs = 2000;

// Exit codes of a client start.
inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;      // bad value, unknown command, a failing handler
inline constexpr int kExitNoCopy = 2;       // no copy runs, or the channel cannot be used
inline constexpr int kExitBusy = 3;         // the card is busy (an update runs)

// The name the server listens under and the client connects to. On POSIX systems a socket path in
// a folder of this user with no access for anybody else ($XDG_RUNTIME_DIR/skyfon-rds, else
// /tmp/skyfon-rds-<uid>); the folder is made when missing and refused when it is not a real
// folder owned by this user with mode 0700. On Windows a pipe name with the user's name in it
// (the server limits the pipe to the user). nullopt with a reason when no safe place exists.
struct ChannelName {
  std::optional<QString> name;
  QString problem;
};
ChannelName Channel();

// Whether the process at the other end of a connected channel runs as this user: the server
// (peerIsServer) or a client. On Windows the pipe's name is public and the process is asked for;
// elsewhere the socket's folder admits nobody else, so the answer is yes. `problem` says why not.
bool PeerIsThisUser(const QLocalSocket& socket, bool peerIsServer, QString* problem);

// One request: the command option without its dashes and its argument (empty when it takes none).
struct Request {
  QString command;
  QString argument;
};
// The commands a client start hands to the running copy, and whether each takes an argument.
bool IsClientCommand(const QString& option, bool* takesArgument = nullptr);

// The request line on the channel: UTF-8, the command, one blank and the argument, "\n".
QByteArray EncodeRequest(const Request& request);
// nullopt when the line is no request (no command word).
std::optional<Request> DecodeRequest(const QByteArray& line);

// The answer: "ok" or "busy <reason>" or "error <reason>" on the first line, then key=value
// lines (status), each ended by "\n"; the server closes the connection after it.
struct Answer {
  enum class Kind { Ok, Refused, Busy } kind = Kind::Ok;
  QString reason;      // Refused, Busy
  QStringList lines;   // Ok
};
QByteArray EncodeAnswer(const Answer& answer);
Answer DecodeAnswer(const QByteArray& bytes);

// What the program entry does with its arguments before any window exists.
struct ClientPlan {
  enum class Mode { Window, Help, Version, Command, BadUsage } mode = Mode::Window;
  Request request;   // Command
  QString problem;   // BadUsage
};
ClientPlan PlanFromArguments(const QStringList& arguments);

// The usage text of --help (from ui/main/usage.txt, like the man page).
QString UsageText(const QString& programName);

// Sends one request to the running copy and waits for its answer. Prints the answer (stdout) or
// a one-line reason (stderr); returns the exit code. Needs a QCoreApplication.
int RunClient(const Request& request);

// Asks a running copy to bring its window to the front. True when a copy answered.
bool RaiseRunningCopy();

}  // namespace skyfon::remote
