// The remote channel's texts: command line, request and answer lines, the checks of a request.
#include "ui/inputs/remote_text.hpp"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include "hw/build_profile.hpp"
#include "ui/inputs/toolkit_words.hpp"
#include "ui/main/now_playing_text.hpp"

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
    {"now-playing-template", true}, {"now-playing-stop", true}, {"encoder-port", true},
    {"encoder-port-allow", true}, {"encoder-site-address", true}, {"encoder-address", true}};

// A --freq value is one the window's own buttons reach: its range on the fine buttons' steps (the
// 2005 program's 100 kHz, the 2006+ program's 50 kHz), which the synthesizer's 50 kHz tune exactly.
constexpr std::uint32_t kFrequencyStepKHz = BuildProfile.FineStepKHz;
static_assert(kFrequencyStepKHz % 50 == 0, "a step the synthesizer cannot tune exactly");

// Control characters have no place in a radio text and would end the request line.
bool HasControl(const QString& text) {
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control) return true;
  }
  return false;
}

std::variant<Command, QString> FieldText(Command::Kind kind, const QString& name,
                                         const FieldLimits& limits, int limit,
                                         const QString& given) {
  const QString text = Composed(given);
  if (HasControl(text)) return QStringLiteral("%1 holds a control character").arg(name);
  const QString missing = NotCarried(text, limits.carries);
  if (!missing.isEmpty()) {
    return QStringLiteral("%1 holds %2, which the card's character set cannot carry")
        .arg(name, missing);
  }
  // Every character the card carries is one position of the field and of the card.
  if (text.size() > limit) {
    return QStringLiteral("%1 is %2 characters long; the field takes at most %3")
        .arg(name)
        .arg(PersonCount(text))
        .arg(limit);
  }
  return Command{kind, 0, 0, text};
}

// What printf("%s\n") prints for a line; a control character shows as U+FFFD.
QByteArray PrintedLine(const QString& line) {
  QString shown = line;
  for (QChar& c : shown) {
    if (c.category() == QChar::Other_Control && c != QChar(0)) c = QChar::ReplacementCharacter;
  }
  const QByteArray bytes = shown.toUtf8();
  const qsizetype zero = bytes.indexOf('\0');
  return (zero < 0 ? bytes : bytes.left(zero)) + '\n';
}

// A word of the command line as a one-line message shows it: control characters as U+FFFD.
QString ShownWord(QString word) {
  for (QChar& c : word) {
    if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
  }
  return word;
}

// 0: not the toolkit's option; 1: a word of its own; 2: it takes the next word as well.
int ToolkitWords(const QString& word) { return toolkit::Words(word.utf16()); }

}  // namespace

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

QString NotCarried(const QString& text, const std::function<bool(char32_t)>& carries) {
  QString missing;
  if (!carries) return missing;
  for (const char32_t c : text.toStdU32String()) {
    const QString one = QString::fromStdU32String(std::u32string(1, c));
    if (!carries(c) && !missing.contains(one)) missing += one;
  }
  return missing;
}

bool IsUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n;) {
    const unsigned char b = p[i];
    int more = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      more = 1;
      c = b & 0x1F;
      least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      more = 2;
      c = b & 0x0F;
      least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      more = 3;
      c = b & 0x07;
      least = 0x10000;
    } else {
      return false;
    }
    if (i + more >= n) return false;  // cut short
    for (int k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

std::variant<Request, QString> DecodeRequest(const QByteArray& line) {
  if (!IsUtf8(line)) return QStringLiteral("the request is not UTF-8 text");
  const QString text = QString::fromUtf8(line);
  const qsizetype blank = text.indexOf(QLatin1Char(' '));
  Request r;
  r.command = blank < 0 ? text : text.left(blank);
  r.argument = blank < 0 ? QString() : text.mid(blank + 1);
  if (r.command.isEmpty()) return QStringLiteral("empty request");
  return r;
}

Received ReceivedRequest(const QByteArray& buffer) {
  const qsizetype end = buffer.indexOf('\n');
  if (end >= 0) {
    if (end + 1 > kMaxRequestBytes) return {Received::Kind::TooLong, {}};
    return {Received::Kind::Line, buffer.left(end)};
  }
  return {buffer.size() >= kMaxRequestBytes ? Received::Kind::TooLong : Received::Kind::Incomplete, {}};
}

QString Composed(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

int PersonCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

std::optional<QString> CommandRefusal(const Request& request) {
  const QString& c = request.command;
  bool takes = false;
  if (c != QLatin1String("raise") && !IsClientCommand(c, &takes)) {
    return QStringLiteral("unknown command '%1'").arg(c);
  }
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
    // Digits only ("07" is 7), read in full: a number too large for an int is no level either.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    bool ok = false;
    const int level = v.toInt(&ok);
    if (!digits.match(v).hasMatch() || !ok || level > 15) {
      return QStringLiteral("'%1' is no power level: 0 to 15").arg(v);
    }
    return Command{Kind::Power, 0, level, {}};
  }
  if (c == QLatin1String("on")) return Command{Kind::On, 0, 0, {}};
  if (c == QLatin1String("off")) return Command{Kind::Off, 0, 0, {}};
  if (c == QLatin1String("stereo")) return Command{Kind::Stereo, 0, 0, {}};
  if (c == QLatin1String("mono")) return Command{Kind::Mono, 0, 0, {}};
  if (c == QLatin1String("ps")) return FieldText(Kind::Ps, QStringLiteral("PS"), limits, limits.ps, v);
  if (c == QLatin1String("rt")) return FieldText(Kind::Rt, QStringLiteral("RT"), limits, limits.rt, v);
  if (c == QLatin1String("update-rds")) return Command{Kind::UpdateRds, 0, 0, {}};
  if (c == QLatin1String("encoder-port") || c == QLatin1String("encoder-port-allow")) {
    // The window checks the value: it knows whether it can listen there, and its users.
    if (HasControl(v)) return QStringLiteral("the value holds a control character");
    return Command{c == QLatin1String("encoder-port") ? Kind::EncoderPort : Kind::EncoderPortAllow,
                   0, 0, v};
  }
  if (c == QLatin1String("encoder-site-address") || c == QLatin1String("encoder-address")) {
    // The window checks the value against the encoder link's bounds.
    if (HasControl(v)) return QStringLiteral("the value holds a control character");
    const Kind kind =
        c == QLatin1String("encoder-address") ? Kind::EncoderAddress : Kind::EncoderSiteAddress;
    return Command{kind, 0, 0, v};
  }
  if (c == QLatin1String("now-playing") || c == QLatin1String("now-playing-template")) {
    const bool file = c == QLatin1String("now-playing");
    if (!file && !v.isEmpty() && !v.contains(QLatin1String("%s"))) {
      return QStringLiteral("the template has no %s for the title");
    }
    if (HasControl(v)) return QStringLiteral("the value holds a control character");
    return Command{file ? Kind::NowPlaying : Kind::NowPlayingTemplate, 0, 0, v};
  }
  if (c == QLatin1String("now-playing-stop")) {
    if (v != QLatin1String("keep") && v != QLatin1String("stored")) {
      return QStringLiteral("'%1' is no choice for a paused or stopped player: keep or stored")
          .arg(v);
    }
    return Command{Kind::NowPlayingStop, 0, 0, v};
  }
  return QStringLiteral("unknown command '%1'").arg(c);
}

std::optional<std::uint32_t> ParseMHz(const QString& text) {
  // Digits, optionally a point and more digits, nothing else (not even a line end). Leading
  // zeros of the MHz and trailing zeros of the fraction are a person's way of writing the same
  // number ("0099.8", "99.8000"); what is left has at most 3 digits on either side.
  static const QRegularExpression form(QStringLiteral("\\A0*([0-9]{1,3})(?:\\.([0-9]{0,3})0*)?\\z"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch() || text.endsWith(QLatin1Char('.'))) return std::nullopt;
  const QString fraction = (m.captured(2) + QStringLiteral("000")).left(3);
  const std::uint32_t khz = m.captured(1).toUInt() * 1000 + fraction.toUInt();
  if (khz < BuildProfile.LowerBoundKHz || khz > BuildProfile.UpperBoundKHz) return std::nullopt;
  if (khz % kFrequencyStepKHz != 0) return std::nullopt;
  return khz;
}

namespace {

// The first word of each answer that is not "ok".
struct AnswerWord {
  Answer::Kind kind;
  const char* word;
};
const AnswerWord kAnswerWords[] = {{Answer::Kind::Refused, "error"},
                                   {Answer::Kind::Busy, "busy"},
                                   {Answer::Kind::NotStored, "unstored"},
                                   {Answer::Kind::NoCard, "nocard"}};

}  // namespace

QByteArray EncodeAnswer(const Answer& answer) {
  if (answer.kind == Answer::Kind::Ok) {
    QByteArray out = "ok\n";
    for (const QString& l : answer.lines) out += l.toUtf8() + '\n';
    return out;
  }
  for (const AnswerWord& w : kAnswerWords) {
    if (w.kind == answer.kind) {
      // One line, whatever the reason holds.
      QString reason = answer.reason;
      reason.replace(QLatin1Char('\n'), QLatin1Char(' '));
      return QByteArray(w.word) + ' ' + reason.toUtf8() + '\n';
    }
  }
  return "error unknown answer\n";
}

Answer DecodeAnswer(const QByteArray& bytes) {
  QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  Answer a;
  if (lines.isEmpty()) {
    // The copy runs (it took the connection) but did not take the command: turned away while it
    // was at its limit, its answer lost with the connection. Nothing changed; try again.
    a.kind = Answer::Kind::Busy;
    a.reason = QStringLiteral("the running copy closed the channel without an answer; try again");
    return a;
  }
  const QString first = lines.takeFirst();
  if (first == QLatin1String("ok")) {
    a.lines = lines;
    return a;
  }
  for (const AnswerWord& w : kAnswerWords) {
    const QString prefix = QLatin1String(w.word) + QLatin1Char(' ');
    if (first.startsWith(prefix)) {
      a.kind = w.kind;
      a.reason = first.mid(prefix.size());
      return a;
    }
  }
  a.kind = Answer::Kind::Refused;
  a.reason = QStringLiteral("unreadable answer from the running copy");
  return a;
}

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
    case Answer::Kind::NotStored:
      r.err = PrintedLine(QStringLiteral("done on the card, but not stored: ") + a.reason);
      r.exitCode = kExitNotStored;
      break;
    case Answer::Kind::NoCard:
      r.err = PrintedLine(QStringLiteral("no card open: ") + a.reason);
      r.exitCode = kExitNoCard;
      break;
  }
  return r;
}

ClientPlan PlanFromArguments(const QStringList& arguments) {
  ClientPlan plan;
  auto bad = [](const QString& problem) { return ClientPlan{ClientPlan::Mode::BadUsage, {}, problem}; };
  bool help = false;
  bool version = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (kSlashHelp && a == QLatin1String("/?")) {
      help = true;
      continue;
    }
    if (!a.startsWith(QLatin1String("--"))) {
      const int words = ToolkitWords(a);
      if (words == 2 && i + 1 >= arguments.size()) return bad(QStringLiteral("%1 needs a value").arg(a));
      if (words > 0) {
        i += words - 1;
        continue;
      }
      if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
        return bad(QStringLiteral("unknown option %1 (options start with --)").arg(ShownWord(a)));
      }
      return bad(QStringLiteral("unexpected word '%1' (a value with blanks goes in quotes)")
                     .arg(ShownWord(a)));
    }
    if (a == QLatin1String("--help")) {
      help = true;
      continue;
    }
    if (a == QLatin1String("--version")) {
      version = true;
      continue;
    }
    const QString name = a.mid(2);
    bool takes = false;
    if (!IsClientCommand(name, &takes)) return bad(QStringLiteral("unknown option %1").arg(ShownWord(a)));
    if (plan.mode == ClientPlan::Mode::Command) return bad(QStringLiteral("one command at a time"));
    plan.mode = ClientPlan::Mode::Command;
    plan.request.command = name;
    if (takes) {
      if (i + 1 >= arguments.size()) return bad(QStringLiteral("%1 needs a value").arg(a));
      plan.request.argument = arguments[++i];
      // The running copy has a working folder of its own: a file is named by its full path. A
      // media player ("mpris:NAME") is no file.
      const std::string_view player = skyfon::now_playing::kPlayerScheme;
      if (name == QLatin1String("now-playing") && !plan.request.argument.isEmpty() &&
          !plan.request.argument.startsWith(
              QLatin1String(player.data(), static_cast<int>(player.size())))) {
        plan.request.argument = QFileInfo(plan.request.argument).absoluteFilePath();
      }
      if (plan.request.argument.contains(QLatin1Char('\n')) ||
          plan.request.argument.contains(QLatin1Char('\r'))) {
        return bad(QStringLiteral("%1: a line break in the value").arg(a));
      }
    }
  }
  // --help and --version answer whatever else is given, once every word was understood.
  if (help) return {ClientPlan::Mode::Help, {}, {}};
  if (version) return {ClientPlan::Mode::Version, {}, {}};
  return plan;
}

}  // namespace skyfon::remote
