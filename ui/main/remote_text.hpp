// What the two ends of the remote channel make of text, without the channel itself: the command
// line of a client start, the request line and how the running window checks it, and the answer
// line and what the client prints for it. Qt Core only, so that it can be tested and fuzzed
// without a window or a socket.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>

namespace skyfon::remote {

// Longest request line the running window accepts (command, blank, argument, line end).
inline constexpr int kMaxRequestBytes = 1024;

// Exit codes of a client start.
inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;      // bad value, unknown command, a failing handler
inline constexpr int kExitNoCopy = 2;       // no copy runs, or the channel cannot be used
inline constexpr int kExitBusy = 3;         // the card is busy (an update runs)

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

// What the bytes a client has sent so far hold. The window reads at most kMaxRequestBytes + 1
// bytes of a connection: a line end among them ends the request (the line is what comes before
// it); as many bytes without one are too long; fewer are not complete yet.
struct Received {
  enum class Kind { Incomplete, Line, TooLong } kind = Kind::Incomplete;
  QByteArray line;  // Line
};
Received ReceivedRequest(const QByteArray& buffer);

// A request that passed its checks: what the window is to do, with the value it is to take.
struct Command {
  enum class Kind {
    Raise, Status, Freq, Power, On, Off, Stereo, Mono, Ps, Rt, UpdateRds, NowPlaying,
    NowPlayingTemplate
  } kind = Kind::Status;
  std::uint32_t kHz = 0;  // Freq
  int level = 0;          // Power
  QString text;           // Ps, Rt, NowPlaying, NowPlayingTemplate
};
// The lengths the window's text fields take (their maxLength).
struct FieldLimits {
  int ps = 8;
  int rt = 64;
};
// The reason when the request names no command the window knows, or gives a value to one that
// takes none; these hold whatever state the window is in.
std::optional<QString> CommandRefusal(const Request& request);
// The command, or the reason it is refused (CommandRefusal's, or a value the command does not
// take).
std::variant<Command, QString> CheckRequest(const Request& request, const FieldLimits& limits);

// "99.8", "100", "100.1": the frequency in kHz when it is one the window's buttons reach (within
// this build's range, on the steps of its fine buttons: 100 kHz in the 2005 program, 50 kHz in
// the 2006+ one); nullopt otherwise.
std::optional<std::uint32_t> ParseMHz(const QString& text);

// The answer: "ok" or "busy <reason>" or "error <reason>" on the first line, then key=value
// lines (status), each ended by "\n"; the server closes the connection after it.
struct Answer {
  enum class Kind { Ok, Refused, Busy } kind = Kind::Ok;
  QString reason;      // Refused, Busy
  QStringList lines;   // Ok
};
QByteArray EncodeAnswer(const Answer& answer);
Answer DecodeAnswer(const QByteArray& bytes);

// What a client start prints for the bytes the running copy answered, and its exit code: the
// answer's lines on standard output (each as a C string, up to a zero character), or a one-line
// reason on standard error.
struct ClientReport {
  int exitCode = kExitDone;
  QByteArray out;
  QByteArray err;
};
ClientReport ReportAnswer(const QByteArray& bytes);

// What the program entry does with its arguments before any window exists.
struct ClientPlan {
  enum class Mode { Window, Help, Version, Command, BadUsage } mode = Mode::Window;
  Request request;   // Command
  QString problem;   // BadUsage
};
ClientPlan PlanFromArguments(const QStringList& arguments);

}  // namespace skyfon::remote
