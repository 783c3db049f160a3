// The remote channel's texts, each fed the whole input:
//   - as the bytes a client sends the running window (at most one request line is read);
//   - as the arguments of a client start (split at zero bytes, which no argument can hold);
//   - as the bytes the running window answers, which the client prints.
// A request is refused with a one-line reason or gives exactly one known command with a value
// that passes the command's checks; whatever the client start sends, the window decodes back to
// the same request and command; an answer gives a documented exit code and UTF-8 text without
// zero characters, on standard output or as one line on standard error. Values the documentation
// and the program agree on are also checked the other way: a documented good value is taken.
// Everything is read in place from the input, so reading past its end is caught.
#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "hw/build_profile.hpp"
#include "mhz_numeral.hpp"
#include "ui/main/frequency_text.hpp"
#include "ui/inputs/remote_text.hpp"
#include "ui/main/windows1252.hpp"

namespace {

namespace rm = skyfon::remote;
using skyfon::BuildProfile;
using Kind = rm::Command::Kind;

// The step --help names for --freq: the fine buttons', 100 kHz in 2005, 50 kHz in 2006+.
const std::uint32_t kStepKHz = BuildProfile.Year == 2005 ? 100 : 50;

// The characters the card carries off Windows: those of Windows-1252, which round-trip.
bool Carries(char32_t c) {
  const std::u32string one(1, c);
  const std::u16string utf16 = QString::fromStdU32String(one).toStdU16String();
  return skyfon::ansi::DecodeWindows1252(skyfon::ansi::EncodeWindows1252(utf16)) == utf16;
}
const rm::FieldLimits kFields{8, 64, Carries};  // the window's PS and RT fields

// The commands as --help lists them (and the window's own "raise"), with their kinds.
struct Known {
  const char* name;
  bool value;
  Kind kind;
};
constexpr Known kKnown[] = {
    {"freq", true, Kind::Freq},           {"power", true, Kind::Power},
    {"on", false, Kind::On},              {"off", false, Kind::Off},
    {"stereo", false, Kind::Stereo},      {"mono", false, Kind::Mono},
    {"ps", true, Kind::Ps},               {"rt", true, Kind::Rt},
    {"update-rds", false, Kind::UpdateRds}, {"status", false, Kind::Status},
    {"now-playing", true, Kind::NowPlaying},
    {"now-playing-template", true, Kind::NowPlayingTemplate},
    {"now-playing-stop", true, Kind::NowPlayingStop},  {"raise", false, Kind::Raise},
    {"encoder-port", true, Kind::EncoderPort},
    {"encoder-port-allow", true, Kind::EncoderPortAllow},
    {"encoder-site-address", true, Kind::EncoderSiteAddress},
    {"encoder-address", true, Kind::EncoderAddress}};

const Known* FindKnown(const QString& command) {
  for (const Known& k : kKnown) {
    if (command == QLatin1String(k.name)) return &k;
  }
  return nullptr;
}

std::string Escaped(const QByteArray& b) {
  std::string out;
  for (const char c : b) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}
std::string Escaped(const QString& s) { return Escaped(s.toUtf8()); }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "remote texts: %s\n", what.c_str());
  std::abort();
}

std::string Shown(const rm::Request& r) {
  return "request '" + Escaped(r.command) + "' '" + Escaped(r.argument) + "'";
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Characters (code points) and control characters of a text.
struct TextShape {
  qsizetype characters = 0;
  bool control = false;
};
TextShape Shape(const QString& s) {
  TextShape t;
  for (const char32_t c : s.toUcs4()) {
    ++t.characters;
    t.control = t.control || IsControl(c);
  }
  return t;
}

bool SameCommand(const rm::Command& a, const rm::Command& b) {
  return a.kind == b.kind && a.kHz == b.kHz && a.level == b.level && a.text == b.text;
}

// What the documentation says of a request: true taken, false refused, nullopt where it says
// nothing or where the program does otherwise today (those cases are listed, not checked).
std::optional<bool> Documented(const rm::Request& r) {
  const Known* k = FindKnown(r.command);
  if (k == nullptr) return false;
  if (!k->value) return r.argument.isEmpty();
  const QString& v = r.argument;
  const TextShape shape = Shape(v);
  switch (k->kind) {
    case Kind::Freq: {
      const skyfon::fuzz::MhzNumeral n = skyfon::fuzz::ReadMhzNumeral(v);
      const bool fits = n.kHz && *n.kHz >= BuildProfile.LowerBoundKHz &&
                        *n.kHz <= BuildProfile.UpperBoundKHz && *n.kHz % kStepKHz == 0;
      if (!fits) return false;
      if (n.intDigits > 3 || n.fracDigits > 3) return std::nullopt;  // "0099.8", "99.8000"
      return true;
    }
    case Kind::Power: {
      for (const QChar c : v) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
      }
      if (v.isEmpty()) return false;
      // Leading zeros are digits like any other ("007" is 7); a number beyond any int is no level.
      qsizetype first = 0;
      while (first + 1 < v.size() && v[first] == QLatin1Char('0')) ++first;
      return v.size() - first <= 2 && v.mid(first).toInt() <= 15;
    }
    case Kind::Ps:
    case Kind::Rt: {
      // As the encoder gets it: composed, each character one position of the card.
      const QString composed = v.normalized(QString::NormalizationForm_C);
      const int limit = k->kind == Kind::Ps ? kFields.ps : kFields.rt;
      for (const char32_t c : composed.toUcs4()) {
        if (IsControl(c) || !Carries(c)) return false;
      }
      return Shape(composed).characters <= limit;
    }
    case Kind::NowPlaying:
    case Kind::EncoderPort:  // the window checks the port
    case Kind::EncoderPortAllow:  // its allow-list
    case Kind::EncoderSiteAddress:  // and the addresses
    case Kind::EncoderAddress:
      if (shape.control) return std::nullopt;
      return true;
    case Kind::NowPlayingStop:
      return v == QLatin1String("keep") || v == QLatin1String("stored");
    case Kind::NowPlayingTemplate:
      if (!v.isEmpty() && !v.contains(QLatin1String("%s"))) return false;
      // A template that leaves no room for the title is refused by the window, not here.
      if (shape.control || shape.characters >= kFields.rt) return std::nullopt;
      return true;
    default:
      return std::nullopt;
  }
}

void CheckRefusalReachesTheClient(const QString& reason, const std::string& context) {
  if (reason.isEmpty() || reason.contains(QLatin1Char('\n'))) {
    Fail(context + ": refused with '" + Escaped(reason) + "', not one line");
  }
  const rm::ClientReport report = rm::ReportAnswer(rm::EncodeAnswer({rm::Answer::Kind::Refused, reason, {}}));
  // Printed up to a zero character, each other control character as U+FFFD.
  QString shown = reason;
  for (QChar& ch : shown) {
    if (ch != QChar(0) && IsControl(ch.unicode())) ch = QChar::ReplacementCharacter;
  }
  QByteArray want = "refused: " + shown.toUtf8();
  if (const qsizetype zero = want.indexOf('\0'); zero >= 0) want.truncate(zero);
  if (report.exitCode != rm::kExitRefused || !report.out.isEmpty() || report.err != want + '\n') {
    Fail(context + ": the client reports the refusal '" + Escaped(reason) + "' as '" +
         Escaped(report.err) + "'");
  }
}

// The request of a received line, when the window takes it as one.
std::optional<rm::Request> Decoded(const rm::Received& got) {
  if (got.kind != rm::Received::Kind::Line) return std::nullopt;
  const std::variant<rm::Request, QString> r = rm::DecodeRequest(got.line);
  if (const QString* refusal = std::get_if<QString>(&r)) {
    CheckRefusalReachesTheClient(*refusal, "the line '" + Escaped(got.line) + "'");
    return std::nullopt;
  }
  return std::get<rm::Request>(r);
}

// A request as the window decodes it from a line: refused, or one command that passes its checks.
void CheckRequest(const rm::Request& r) {
  const std::variant<rm::Command, QString> checked = rm::CheckRequest(r, kFields);
  const std::optional<bool> documented = Documented(r);
  if (const QString* refusal = std::get_if<QString>(&checked)) {
    if (documented == true) Fail(Shown(r) + ": refused ('" + Escaped(*refusal) + "'), yet documented as good");
    CheckRefusalReachesTheClient(*refusal, Shown(r));
    return;
  }
  const rm::Command& c = std::get<rm::Command>(checked);
  if (documented == false) Fail(Shown(r) + ": taken, yet documented as refused");
  const Known* k = FindKnown(r.command);
  if (k == nullptr || k->kind != c.kind) Fail(Shown(r) + ": taken as another command");
  if (!k->value && !r.argument.isEmpty()) Fail(Shown(r) + ": a value for a command without one");
  const QString& v = r.argument;
  switch (c.kind) {
    case Kind::Freq: {
      const skyfon::fuzz::MhzNumeral n = skyfon::fuzz::ReadMhzNumeral(v);
      if (c.kHz < BuildProfile.LowerBoundKHz || c.kHz > BuildProfile.UpperBoundKHz || c.kHz % kStepKHz != 0 ||
          !n.kHz || *n.kHz != c.kHz) {
        Fail(Shown(r) + ": tunes " + std::to_string(c.kHz) + " kHz");
      }
      // The display text the window sets, and what it tunes after reading it back.
      const std::string shown = skyfon::freq::FrequencyText(c.kHz, BuildProfile.FrequencyDigits);
      if (skyfon::freq::ReadFrequencyText(shown) != c.kHz) Fail(Shown(r) + ": display text " + shown);
      break;
    }
    case Kind::Power:
      if (c.level < 0 || c.level > 15 || v.toInt() != c.level) {
        Fail(Shown(r) + ": power level " + std::to_string(c.level));
      }
      break;
    case Kind::Ps:
    case Kind::Rt: {
      const int limit = c.kind == Kind::Ps ? kFields.ps : kFields.rt;
      const TextShape shape = Shape(c.text);
      if (c.text != v.normalized(QString::NormalizationForm_C) || shape.characters > limit ||
          c.text.size() > limit || shape.control) {
        Fail(Shown(r) + ": field text '" + Escaped(c.text) + "'");
      }
      break;
    }
    case Kind::NowPlaying:
    case Kind::NowPlayingTemplate:
      if (c.text != v || Shape(v).control ||
          (c.kind == Kind::NowPlayingTemplate && !v.isEmpty() && !v.contains(QLatin1String("%s")))) {
        Fail(Shown(r) + ": now-playing value '" + Escaped(c.text) + "'");
      }
      break;
    case Kind::EncoderPort:
    case Kind::EncoderPortAllow:
    case Kind::EncoderSiteAddress:
    case Kind::EncoderAddress:
      if (c.text != v || Shape(v).control) Fail(Shown(r) + ": encoder port value '" + Escaped(c.text) + "'");
      break;
    case Kind::NowPlayingStop:
      if (c.text != v) Fail(Shown(r) + ": now-playing stop value '" + Escaped(c.text) + "'");
      break;
    default:
      break;
  }

  // Sent by a client start, the request arrives as the same request and the same command.
  const QByteArray line = rm::EncodeRequest(r);
  if (line.size() > rm::kMaxRequestBytes) return;  // the client refuses to send it
  const rm::Received got = rm::ReceivedRequest(line);
  const std::optional<rm::Request> back = Decoded(got);
  if (!back || back->command != r.command || back->argument != r.argument) {
    Fail(Shown(r) + ": sent as '" + Escaped(line) + "', it arrives otherwise");
  }
  const std::variant<rm::Command, QString> again = rm::CheckRequest(*back, kFields);
  if (!std::holds_alternative<rm::Command>(again) || !SameCommand(std::get<rm::Command>(again), c)) {
    Fail(Shown(r) + ": sent and decoded again, it is another command");
  }
}

// The bytes of a connection as the window reads them.
void CheckChannel(const QByteArray& bytes) {
  // The window reads at most as many bytes as a request may have, its line end included.
  const QByteArray buffer = bytes.left(rm::kMaxRequestBytes);
  const rm::Received got = rm::ReceivedRequest(buffer);
  const qsizetype end = buffer.indexOf('\n');
  switch (got.kind) {
    case rm::Received::Kind::Line:
      if (end < 0 || got.line.size() + 1 > rm::kMaxRequestBytes || got.line.contains('\n') ||
          !bytes.startsWith(got.line + '\n')) {
        Fail("received '" + Escaped(buffer) + "' as the line '" + Escaped(got.line) + "'");
      }
      break;
    case rm::Received::Kind::TooLong:
      if (end >= 0 || buffer.size() < rm::kMaxRequestBytes) Fail("'" + Escaped(buffer) + "' taken as too long");
      break;
    case rm::Received::Kind::Incomplete:
      if (end >= 0 || buffer.size() >= rm::kMaxRequestBytes) Fail("'" + Escaped(buffer) + "' taken as incomplete");
      return;
  }
  // Bytes arrive in pieces; each shorter piece gives nothing yet or the same verdict.
  for (const qsizetype cut : {end, end + 1, buffer.size() / 2, buffer.size() - 1}) {
    if (cut < 0 || cut >= buffer.size()) continue;
    const rm::Received part = rm::ReceivedRequest(buffer.left(cut));
    if (part.kind != rm::Received::Kind::Incomplete && (part.kind != got.kind || part.line != got.line)) {
      Fail("the first " + std::to_string(cut) + " bytes of '" + Escaped(buffer) + "' give another request");
    }
  }
  if (got.kind != rm::Received::Kind::Line) return;

  const QString text = QString::fromUtf8(got.line);
  const std::optional<rm::Request> r = Decoded(got);
  if (!r) {
    // Refused only when it holds no command word or bytes that are not UTF-8.
    if (!text.isEmpty() && !text.startsWith(QLatin1Char(' ')) && text.toUtf8() == got.line) {
      Fail("'" + Escaped(got.line) + "' is no request");
    }
    return;
  }
  if (text.toUtf8() != got.line) Fail("'" + Escaped(got.line) + "' is not UTF-8, yet taken");
  const QString whole = text.contains(QLatin1Char(' ')) ? r->command + QLatin1Char(' ') + r->argument : r->command;
  if (r->command.isEmpty() || r->command.contains(QLatin1Char(' ')) || whole != text) {
    Fail("'" + Escaped(got.line) + "' decoded as " + Shown(*r));
  }
  CheckRequest(*r);
}

// A client start with these arguments.
void CheckCommandLine(const QByteArray& bytes) {
  QStringList arguments{QStringLiteral("Skyfon_RDS")};
  for (const QByteArray& a : bytes.split('\0')) arguments << QString::fromUtf8(a);
  const rm::ClientPlan plan = rm::PlanFromArguments(arguments);
  auto has = [&arguments](const QString& a) { return arguments.indexOf(a, 1) > 0; };
  switch (plan.mode) {
    case rm::ClientPlan::Mode::Help:
      if (!has(QStringLiteral("--help"))) Fail("help without --help");
      return;
    case rm::ClientPlan::Mode::Version:
      if (!has(QStringLiteral("--version"))) Fail("version without --version");
      return;
    case rm::ClientPlan::Mode::BadUsage:
      // One line, whatever the words hold.
      if (plan.problem.isEmpty() || plan.problem.contains(QLatin1Char('\n')) ||
          plan.problem.contains(QLatin1Char('\r'))) {
        Fail("bad usage of '" + Escaped(bytes) + "' with the problem '" + Escaped(plan.problem) + "'");
      }
      return;
    case rm::ClientPlan::Mode::Window: {
      // Only the toolkit's own options, each a word with one dash, those that take a value with
      // the word after it (whatever it holds: "-platform --status" names a platform).
      static const char* const kValued[] = {
          "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
          "-qwindowicon", "-qwindowtitle", "-session", "-style", "-stylesheet", "-display",
          "-geometry", "-qmljsdebugger"};
      for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (!a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1String("--"))) {
          Fail("'" + Escaped(bytes) + "' opens a window with '" + Escaped(a) + "'");
        }
        for (const char* v : kValued) {
          if (a == QLatin1String(v)) ++i;
        }
      }
      return;
    }
    case rm::ClientPlan::Mode::Command:
      break;
  }
  const rm::Request& r = plan.request;
  bool takes = false;
  const qsizetype at = arguments.indexOf(QStringLiteral("--") + r.command, 1);
  if (!rm::IsClientCommand(r.command, &takes) || at < 0) Fail("'" + Escaped(bytes) + "' gives " + Shown(r));
  if (r.argument.contains(QLatin1Char('\n')) || r.argument.contains(QLatin1Char('\r'))) {
    Fail("'" + Escaped(bytes) + "' sends a line break: " + Shown(r));
  }
  const bool absolute = r.command == QLatin1String("now-playing") && !r.argument.isEmpty();
  if (takes ? (!absolute && r.argument != arguments.value(at + 1)) : !r.argument.isEmpty()) {
    Fail("'" + Escaped(bytes) + "' sends another value: " + Shown(r));
  }

  const QByteArray line = rm::EncodeRequest(r);
  if (line.size() > rm::kMaxRequestBytes) return;  // refused by the client: too long for the channel
  const rm::Received got = rm::ReceivedRequest(line);
  const std::optional<rm::Request> back = Decoded(got);
  if (!back || back->command != r.command || back->argument != r.argument) {
    Fail("'" + Escaped(bytes) + "' sent as '" + Escaped(line) + "' arrives otherwise");
  }
  CheckRequest(*back);
}

// The running window's answer as the client prints it.
void CheckAnswer(const QByteArray& bytes) {
  const rm::ClientReport report = rm::ReportAnswer(bytes);
  const std::string context = "the answer '" + Escaped(bytes) + "'";
  for (const QByteArray* printed : {&report.out, &report.err}) {
    if (printed->contains('\0') || QString::fromUtf8(*printed).toUtf8() != *printed) {
      Fail(context + " prints '" + Escaped(*printed) + "'");
    }
  }
  const qsizetype firstEnd = bytes.indexOf('\n');
  const QString first = QString::fromUtf8(firstEnd < 0 ? bytes : bytes.left(firstEnd));
  switch (report.exitCode) {
    case rm::kExitDone:
      if (first != QLatin1String("ok") || !report.err.isEmpty() || !report.out.endsWith('\n')) {
        Fail(context + ": done with '" + Escaped(report.out) + "'");
      }
      break;
    case rm::kExitBusy:
    case rm::kExitRefused:
    case rm::kExitNotStored:
    case rm::kExitNoCard: {
      // The answer's first word, and the start of the one line the client prints for it.
      const char* word = "error ";
      const char* printed = "refused: ";
      if (report.exitCode == rm::kExitBusy) word = "busy ", printed = "card busy: ";
      if (report.exitCode == rm::kExitNotStored) word = "unstored ", printed = "done on the card, but not stored: ";
      if (report.exitCode == rm::kExitNoCard) word = "nocard ", printed = "no card open: ";
      const bool refused = report.exitCode == rm::kExitRefused;
      // An empty answer (the connection closed without one) is busy: the copy runs.
      const bool closed = bytes.isEmpty() && report.exitCode == rm::kExitBusy;
      if ((!refused && !closed && !first.startsWith(QLatin1String(word))) || !report.out.isEmpty() ||
          report.err.count('\n') != 1 || !report.err.endsWith('\n') || !report.err.startsWith(printed)) {
        Fail(context + ": exit " + std::to_string(report.exitCode) + " with '" + Escaped(report.err) + "'");
      }
      break;
    }
    default:
      Fail(context + ": exit code " + std::to_string(report.exitCode));
  }
  // The decoded answer, encoded as the window does, decodes to the same and prints the same.
  const rm::Answer a = rm::DecodeAnswer(bytes);
  const rm::Answer b = rm::DecodeAnswer(rm::EncodeAnswer(a));
  const rm::ClientReport again = rm::ReportAnswer(rm::EncodeAnswer(a));
  if (a.kind != b.kind || a.reason != b.reason || a.lines != b.lines || again.exitCode != report.exitCode ||
      again.out != report.out || again.err != report.err) {
    Fail(context + ": encoded again, it is another answer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The client and the window run under the user's locale; nothing here may depend on it.
  std::setlocale(LC_ALL, "");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                   static_cast<qsizetype>(size));
  try {
    CheckChannel(bytes);
    CheckCommandLine(bytes);
    CheckAnswer(bytes);
  } catch (const std::exception& e) {
    Fail(std::string("exception escaped: ") + e.what());
  } catch (...) {
    Fail("exception escaped");
  }
  return 0;
}
