// The remote channel's texts: command line, request and answer lines, the checks of a request.
#include "ui/main/remote_text.hpp"

#include <QFileInfo>
#include <QRegularExpression>

#include "hw/build_profile.hpp"

namespace skyfon::remote {
namespace {

// The name stands without its dashes, in the form both a command line option and a request line
// are compared with.
struct CommandInfo {
  const char* name;
  bool argument;
};
// "raise" is not in the table, so PlanFromArguments turns --raise down as an unknown option, while
// CommandRefusal lets it through by name. A new entry also needs a branch in CheckRequest, or a
// request for it falls through to that method's last line and is refused as unknown.
const CommandInfo kCommands[] = {
    {"freq", true}, {"power", true}, {"on", false},         {"off", false},
    {"stereo", false}, {"mono", false}, {"ps", true},       {"rt", true},
    {"update-rds", false}, {"status", false}, {"now-playing", true},
    {"now-playing-template", true}};

// A --freq value is one the window's own buttons reach: its range on the fine buttons' steps (the
// 2005 program's 100 kHz, the 2006+ program's 50 kHz), which the synthesizer's 50 kHz tune exactly.
constexpr std::uint32_t kFrequencyStepKHz = BuildProfile.FineStepKHz;
static_assert(kFrequencyStepKHz % 50 == 0, "a step the synthesizer cannot tune exactly");

// Control characters have no place in a radio text and would end the request line.
bool HasControl(const QString& text) {
  // The category covers tab, line feed, zero and the range U+007F to U+009F, so a tab is refused
  // as well as a line break.
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control) return true;
  }
  return false;
}

// The limit is inclusive and counted in UTF-16 units, as QString::size() does: a character outside
// the basic plane uses up two of the eight places of a PS. An empty text passes.
std::variant<Command, QString> FieldText(Command::Kind kind, const QString& name, int limit,
                                         const QString& text) {
  if (text.size() > limit) {
    return QStringLiteral("%1 is %2 characters long; the field takes at most %3")
        .arg(name)
        .arg(text.size())
        .arg(limit);
  }
  if (HasControl(text)) return QStringLiteral("%1 holds a control character").arg(name);
  return Command{kind, 0, 0, text};
}

// What printf("%s\n") prints for a line.
QByteArray PrintedLine(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  const qsizetype zero = bytes.indexOf('\0');
  return (zero < 0 ? bytes : bytes.left(zero)) + '\n';
}

}  // namespace

// The flag is written only on a match, so callers set theirs to false first and can read it
// afterwards in either case.
bool IsClientCommand(const QString& option, bool* takesArgument) {
  for (const CommandInfo& c : kCommands) {
    if (option == QLatin1String(c.name)) {
      if (takesArgument != nullptr) *takesArgument = c.argument;
      return true;
    }
  }
  return false;
}

// Nothing is escaped: a line break inside the argument would end the request early at the other
// end. PlanFromArguments refuses such values before they get here.
QByteArray EncodeRequest(const Request& request) {
  QByteArray line = request.command.toUtf8();
  if (!request.argument.isEmpty()) line += ' ' + request.argument.toUtf8();
  return line + '\n';
}

// Takes the line without its "\n" and splits at the first blank only, so "rt Hello world" gives
// the command "rt" and the argument "Hello world". A line that starts with a blank has an empty
// command and is no request.
std::optional<Request> DecodeRequest(const QByteArray& line) {
  const QString text = QString::fromUtf8(line);
  const qsizetype blank = text.indexOf(QLatin1Char(' '));
  Request r;
  r.command = blank < 0 ? text : text.left(blank);
  r.argument = blank < 0 ? QString() : text.mid(blank + 1);
  if (r.command.isEmpty()) return std::nullopt;
  return r;
}

// The line end is looked for before the size is judged. With the limit at 1024, a buffer of 1024
// bytes without a line end is still incomplete and one of 1025 is too long. Bytes after the first
// line end are dropped.
Received ReceivedRequest(const QByteArray& buffer) {
  const qsizetype end = buffer.indexOf('\n');
  if (end < 0) {
    return {buffer.size() > kMaxRequestBytes ? Received::Kind::TooLong : Received::Kind::Incomplete, {}};
  }
  return {Received::Kind::Line, buffer.left(end)};
}

std::optional<QString> CommandRefusal(const Request& request) {
  const QString& c = request.command;
  bool takes = false;
  // For "raise" the lookup is skipped and the flag stays false, so a value given to it is refused
  // below like that of any command without one.
  if (c != QLatin1String("raise") && !IsClientCommand(c, &takes)) {
    return QStringLiteral("unknown command '%1'").arg(c);
  }
  // A missing value is not refused here. CheckRequest decides: an empty frequency or power level
  // fails its pattern, while an empty PS, RT, now-playing source or template is accepted.
  if (!takes && !request.argument.isEmpty()) return QStringLiteral("--%1 takes no value").arg(c);
  return std::nullopt;
}

std::variant<Command, QString> CheckRequest(const Request& request, const FieldLimits& limits) {
  if (const std::optional<QString> refusal = CommandRefusal(request)) return *refusal;
  using Kind = Command::Kind;
  const QString& c = request.command;
  const QString& v = request.argument;
  if (c == QLatin1String("raise")) return Command{Kind::Raise, 0, 0, {}};
  if (c == QLatin1String("status")) return Command{Kind::Status, 0, 0, {}};
  if (c == QLatin1String("freq")) {
    const std::optional<std::uint32_t> khz = ParseMHz(v);
    if (!khz) {
      return QStringLiteral("'%1' is no frequency of this transmitter: %2 to %3 MHz in "
                            "steps of %4 MHz")
          // One call: a "%1" inside the value is the value's own, never a place for the range.
          .arg(v, QString::number(BuildProfile.LowerBoundKHz / 1000.0, 'f', 3),
               QString::number(BuildProfile.UpperBoundKHz / 1000.0, 'f', 3),
               QString::number(kFrequencyStepKHz / 1000.0));
    }
    return Command{Kind::Freq, *khz, 0, {}};
  }
  if (c == QLatin1String("power")) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
    // At most two digits reach toInt(), so it cannot overflow: "15" passes, "16" is out of range,
    // and "007" or "+5" fails the pattern.
    if (!digits.match(v).hasMatch() || v.toInt() > 15) {
      return QStringLiteral("'%1' is no power level: 0 to 15").arg(v);
    }
    return Command{Kind::Power, 0, v.toInt(), {}};
  }
  if (c == QLatin1String("on")) return Command{Kind::On, 0, 0, {}};
  if (c == QLatin1String("off")) return Command{Kind::Off, 0, 0, {}};
  if (c == QLatin1String("stereo")) return Command{Kind::Stereo, 0, 0, {}};
  if (c == QLatin1String("mono")) return Command{Kind::Mono, 0, 0, {}};
  if (c == QLatin1String("ps")) return FieldText(Kind::Ps, QStringLiteral("PS"), limits.ps, v);
  if (c == QLatin1String("rt")) return FieldText(Kind::Rt, QStringLiteral("RT"), limits.rt, v);
  if (c == QLatin1String("update-rds")) return Command{Kind::UpdateRds, 0, 0, {}};
  if (c == QLatin1String("now-playing") || c == QLatin1String("now-playing-template")) {
    const bool file = c == QLatin1String("now-playing");
    // Only a template needs the placeholder, and an empty one is let through without it.
    if (!file && !v.isEmpty() && !v.contains(QLatin1String("%s"))) {
      return QStringLiteral("the template has no %s for the title");
    }
    if (HasControl(v)) return QStringLiteral("the value holds a control character");
    return Command{file ? Kind::NowPlaying : Kind::NowPlayingTemplate, 0, 0, v};
  }
  return QStringLiteral("unknown command '%1'").arg(c);
}

std::optional<std::uint32_t> ParseMHz(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^([0-9]{1,3})(?:\\.([0-9]{1,3}))?$"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  // The fraction is padded to three digits and read as whole kHz, which avoids floating point
  // rounding: "99.8" gives "800" and so 99800, "100" gives "000" and so 100000.
  const QString fraction = (m.captured(2) + QStringLiteral("000")).left(3);
  const std::uint32_t khz = m.captured(1).toUInt() * 1000 + fraction.toUInt();
  if (khz < BuildProfile.LowerBoundKHz || khz > BuildProfile.UpperBoundKHz) return std::nullopt;
  // The remainder is taken of the whole frequency, not of its distance from the lower bound. 99850
  // passes with a 50 kHz step and is refused with 100 kHz.
  if (khz % kFrequencyStepKHz != 0) return std::nullopt;
  return khz;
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
  // Splitting "ok\n" gives "ok" and an empty piece after the line end; only that one piece is
  // removed, so an empty last answer line is kept. No bytes at all also split into one empty
  // piece, which leaves the list empty for the check below.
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
    // The offsets 5 here and 6 below are the lengths of "busy " and "error " with their blank; a
    // first line of "busy" alone counts as unreadable.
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

// An empty or unreadable answer is decoded as a refusal, so it ends with kExitRefused and a reason
// on standard error, not with kExitNoCopy.
ClientReport ReportAnswer(const QByteArray& bytes) {
  const Answer a = DecodeAnswer(bytes);
  ClientReport r;
  switch (a.kind) {
    case Answer::Kind::Ok:
      for (const QString& l : a.lines) r.out += PrintedLine(l);
      if (a.lines.isEmpty()) r.out = "ok\n";
      r.exitCode = kExitDone;
      break;
    case Answer::Kind::Busy:
      r.err = PrintedLine(QStringLiteral("card busy: ") + a.reason);
      r.exitCode = kExitBusy;
      break;
    case Answer::Kind::Refused:
      r.err = PrintedLine(QStringLiteral("refused: ") + a.reason);
      r.exitCode = kExitRefused;
      break;
  }
  return r;
}

ClientPlan PlanFromArguments(const QStringList& arguments) {
  ClientPlan plan;
  // Index 0 is the program's own name. The first --help, --version or mistake ends the scan, even
  // after a valid command: "--on --help" shows the help and sends nothing.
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
      // Stepping past the value keeps it from being read as an option: "--rt --help" sends the
      // text "--help".
      plan.request.argument = arguments[++i];
      // The running copy has a working folder of its own: a file is named by its full path.
      if (name == QLatin1String("now-playing") && !plan.request.argument.isEmpty()) {
        plan.request.argument = QFileInfo(plan.request.argument).absoluteFilePath();
      }
      // Checked after the path was made absolute, so a line break in the working folder's name is
      // caught too.
      if (plan.request.argument.contains(QLatin1Char('\n')) ||
          plan.request.argument.contains(QLatin1Char('\r'))) {
        return {ClientPlan::Mode::BadUsage, {}, QStringLiteral("%1: a line break in the value").arg(a)};
      }
    }
  }
  return plan;
}

}  // namespace skyfon::remote
