// The local channel through which a second start of the program reaches the running window:
// where its socket lives (a folder only this user can enter), and the client side that the
// program entry runs when it is started with a command. The request and answer lines are in
// remote_text.hpp.
#pragma once

#include <QString>
#include <QStringList>

class QLocalSocket;

#include <optional>
#include <string>

#include "ui/main/remote_text.hpp"

namespace skyfon::remote {

// How long the running window waits for a connected client to send its whole request.
inline constexpr int kRequestTimeoutMs = 2000;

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

// The usage text of --help (from ui/main/usage.txt, like the man page).
QString UsageText(const QString& programName);

// Sends one request to the running copy and waits for its answer. Prints the answer (stdout) or
// a one-line reason (stderr); returns the exit code. Needs a QCoreApplication.
int RunClient(const Request& request);

// Asks a running copy to bring its window to the front. True when a copy answered.
bool RaiseRunningCopy();

}  // namespace skyfon::remote
