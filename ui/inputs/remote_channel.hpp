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

#include "ui/inputs/remote_text.hpp"

namespace skyfon::remote {

// How long the running window waits for a connected client to send its whole request.
inline constexpr int kRequestTimeoutMs = 2000;

// The most clients the running window serves at once. A client beyond them is answered busy at
// once, so that a crowd of clients never uses up the window's file descriptors.
inline constexpr int kMaxClientsAtOnce = 64;

// How long a client keeps trying to reach a copy that runs but does not take its connection yet
// (its queue is full while it works, or it is still starting) before it says the copy is busy.
inline constexpr int kConnectTimeoutMs = 10000;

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

// Whether a start of this program holds the channel `name` (Channel()): the window claims it
// before it opens the card and keeps it while it runs. POSIX: a lock on the file "<name>.lock"
// (fcntl, released by the system when the process ends, looked at here without taking it);
// Windows: a named mutex.
QString ClaimFile(const QString& name);
bool ClaimHeld(const QString& name);

// Connects `socket` to the running copy. A copy that runs but does not take the connection yet
// (its queue is full while it works, or it is still starting) is tried again until `timeoutMs`
// has passed: then Busy. NoCopy only when nobody listens: no socket, or a socket that refuses
// the connection while no start holds the claim.
struct Reach {
  enum class Kind { Connected, NoCopy, Busy, Failed } kind = Kind::NoCopy;
  QString reason;  // Busy, Failed: one line
};
Reach ConnectToRunningCopy(QLocalSocket& socket, const QString& name, int timeoutMs);

// Sends one request to the running copy and waits for its answer. Prints the answer (stdout) or
// a one-line reason (stderr); returns the exit code: 2 only when no copy runs, 3 when one runs
// but does not take the request or answer it in time. Needs a QCoreApplication.
int RunClient(const Request& request);

// Asks a running copy to bring its window (or the message box it shows) to the front. Raised
// when a copy answered; Busy (with the reason) when one runs but did not take the request in
// time; NoCopy when none runs. Needs a QCoreApplication.
enum class RaiseOutcome { Raised, Busy, NoCopy };
RaiseOutcome RaiseRunningCopy(QString* reason);

}  // namespace skyfon::remote
