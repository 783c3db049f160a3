// What the two ends of the remote channel make of text, without the channel itself: the command
// line of a client start, the request line and how the running window checks it, and the answer
// line and what the client prints for it. Qt Core only, so that it can be tested and fuzzed
// without a window or a socket.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace skyfon::remote {

// Longest request line the running window accepts, its line end included (command, blank,
// argument, "\n"); the client refuses a longer one before it sends it.
inline constexpr int kMaxRequestBytes = 1024;

// Exit codes of a client start.
inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;    // bad value, unknown command: nothing changed
inline constexpr int kExitNoCopy = 2;     // no copy runs, or the channel cannot be used
inline constexpr int kExitBusy = 3;       // the card is busy (an update runs): nothing changed
inline constexpr int kExitNotStored = 4;  // the window and the card took it; the store did not
inline constexpr int kExitNoCard = 5;     // the window holds no open card: nothing changed

// Whether the bytes are UTF-8 text: well formed, shortest forms, no surrogates, at most U+10FFFF.
bool IsUtf8(const QByteArray& bytes);

// One request: the command option without its dashes and its argument (empty when it takes none).
struct Request {
  QString command;
  QString argument;
};
// The commands a client start hands to the running copy, and whether each takes an argument.
bool IsClientCommand(const QString& option, bool* takesArgument = nullptr);

// The request line on the channel: UTF-8, the command, one blank and the argument, "\n".
QByteArray EncodeRequest(const Request& request);
// The request, or why the line is none: no command word, or bytes that are not UTF-8.
std::variant<Request, QString> DecodeRequest(const QByteArray& line);

// What the bytes a client has sent so far hold. The window reads at most kMaxRequestBytes bytes
// of a connection: a line end among them ends the request (the line is what comes before it); as
// many bytes without one are too long; fewer are not complete yet.
struct Received {
  enum class Kind { Incomplete, Line, TooLong } kind = Kind::Incomplete;
  QByteArray line;  // Line
};
Received ReceivedRequest(const QByteArray& buffer);

// A request that passed its checks: what the window is to do, with the value it is to take.
struct Command {
  enum class Kind {
    Raise, Status, Freq, Power, On, Off, Stereo, Mono, Ps, Rt, UpdateRds, NowPlaying,
    NowPlayingTemplate, NowPlayingStop, EncoderPort, EncoderPortAllow, EncoderSiteAddress,
    EncoderAddress
  } kind = Kind::Status;
  std::uint32_t kHz = 0;  // Freq
  int level = 0;          // Power
  QString text;           // Ps, Rt, NowPlaying, NowPlayingTemplate, NowPlayingStop,
                          // EncoderPort, EncoderPortAllow, EncoderSiteAddress, EncoderAddress
};
// The lengths the window's text fields take (their maxLength), and which characters the card's
// encoder can carry (empty: every one).
struct FieldLimits {
  int ps = 8;
  int rt = 64;
  std::function<bool(char32_t)> carries;
};
// A text as the encoder gets it: composed (NFC), so that a letter typed as a base and a combining
// mark is the one character the card knows. The characters of a text counted as a person counts
// them (grapheme clusters: "é", "é" and one emoji with its modifiers are one each).
QString Composed(const QString& text);
// The characters of the text that `carries` refuses, each once, in their order (empty: none, or
// no `carries`).
QString NotCarried(const QString& text, const std::function<bool(char32_t)>& carries);
int PersonCount(const QString& text);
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

// The answer: "ok", "busy <reason>", "error <reason>" (refused), "unstored <reason>" (taken by
// the window and the card, not by the store) or "nocard <reason>" on the first line, then
// key=value lines (status), each ended by "\n"; the server closes the connection after it.
struct Answer {
  enum class Kind { Ok, Refused, Busy, NotStored, NoCard } kind = Kind::Ok;
  QString reason;      // all but Ok
  QStringList lines;   // Ok
};
QByteArray EncodeAnswer(const Answer& answer);
Answer DecodeAnswer(const QByteArray& bytes);

// What a client start prints for the bytes the running copy answered, and its exit code: the
// answer's lines on standard output (each as a C string, up to a zero character), or a one-line
// reason on standard error. A control character in a line is printed as U+FFFD, so that an answer
// never drives the terminal.
struct ClientReport {
  int exitCode = kExitDone;
  QByteArray out;
  QByteArray err;
};
ClientReport ReportAnswer(const QByteArray& bytes);

// On Windows "/?" asks for the help as well, as with the system's own commands; elsewhere it is a
// stray word (a path).
#ifdef _WIN32
inline constexpr bool kSlashHelp = true;
#else
inline constexpr bool kSlashHelp = false;
#endif

// What the program entry does with its arguments before any window exists. Every word is
// understood or the start is refused (BadUsage): "--" options, the value that follows an option
// that takes one, and the toolkit's own "-" options with their values (-platform offscreen,
// -style=fusion; toolkit_words.hpp) and, on Windows, "/?" for the help; a stray word, a "-"
// option that is not the toolkit's, a second command are not.
struct ClientPlan {
  enum class Mode { Window, Help, Version, Command, BadUsage } mode = Mode::Window;
  Request request;   // Command
  QString problem;   // BadUsage
};
ClientPlan PlanFromArguments(const QStringList& arguments);

}  // namespace skyfon::remote
