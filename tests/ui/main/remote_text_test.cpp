// The remote channel's texts without a window or a socket: how the window cuts a request line out
// of the bytes a client sends, and what a client start prints for the window's answer and with
// which exit code.
#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <vector>

#include "hw/build_profile.hpp"
#include "ui/inputs/remote_text.hpp"
#include "ui/inputs/toolkit_words.hpp"

namespace skyfon::remote {
namespace {

struct ReceivedCase {
  const char* name;
  QByteArray bytes;
  Received::Kind kind;
  QByteArray line;
};

// The client refuses a line longer than kMaxRequestBytes with its line end; the window takes
// exactly the lines the client sends.
TEST(RemoteText, RequestLineIsTheBytesBeforeTheFirstLineEndWithinTheFirst1024) {
  const QByteArray most(kMaxRequestBytes - 1, 'y');
  const ReceivedCase cases[] = {
      {"one line", "freq 99.8\n", Received::Kind::Line, "freq 99.8"},
      {"more after it", "on\noff\n", Received::Kind::Line, "on"},
      {"empty line", "\n", Received::Kind::Line, ""},
      {"no line end yet", "freq 99.8", Received::Kind::Incomplete, {}},
      {"nothing", {}, Received::Kind::Incomplete, {}},
      {"1023 bytes, then the end", most + '\n', Received::Kind::Line, most},
      {"1023 bytes without an end", most, Received::Kind::Incomplete, {}},
      {"1024 bytes, then the end", most + "y\n", Received::Kind::TooLong, {}},
      {"1024 bytes without an end", most + 'y', Received::Kind::TooLong, {}},
  };
  for (const ReceivedCase& c : cases) {
    const Received got = ReceivedRequest(c.bytes);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.line, c.line) << c.name;
  }
  // What the client sends at most is what the window takes.
  const QByteArray longest = EncodeRequest({QStringLiteral("rt"), QString(kMaxRequestBytes - 4, QLatin1Char('r'))});
  ASSERT_EQ(longest.size(), kMaxRequestBytes);
  EXPECT_EQ(ReceivedRequest(longest).kind, Received::Kind::Line);
}

TEST(RemoteText, OnlyUtf8RequestsAreDecoded) {
  struct Case {
    const char* name;
    QByteArray line;
    bool taken;
  };
  const Case cases[] = {
      {"ASCII", "ps ON AIR", true},
      {"two-byte letters", "ps \xC3\xA9t\xC3\xA9", true},
      {"an emoji", "rt \xF0\x9F\x98\x80", true},
      {"Latin-1 byte", "ps \xE9t\xE9", false},
      {"cut short", "ps \xC3", false},
      {"overlong slash", "ps \xC0\xAF", false},
      // Below U+0800 three bytes are one too many, however close to the bound.
      {"U+07FF in three bytes", "ps \xE0\x9F\xBF", false},
      {"U+0080 in three bytes", "ps \xE0\x82\x80", false},
      {"U+0800, the first of three bytes", "ps \xE0\xA0\x80", true},
      {"a surrogate", "ps \xED\xA0\x80", false},
      {"beyond U+10FFFF", "ps \xF4\x90\x80\x80", false},
      {"no command word", " 99.8", false},
  };
  for (const Case& c : cases) {
    const auto got = DecodeRequest(c.line);
    EXPECT_EQ(std::holds_alternative<Request>(got), c.taken) << c.name;
    EXPECT_EQ(IsUtf8(c.line), c.taken || c.line.startsWith(' ')) << c.name;
  }
}

// PS and RT as the card gets them: composed, each character one position, only characters the
// encoder carries; a refusal counts characters as a person does.
TEST(RemoteText, FieldTextsAreCountedAsCharactersTheCardCarries) {
  const FieldLimits limits{8, 64, [](char32_t c) { return c < 0x100; }};
  struct Case {
    const char* name;
    QString value;
    QString taken;    // empty: refused
    QString refusal;  // the refusal's text, when refused
  };
  const QString e = QStringLiteral("\u00E9");
  const QString eMark = QStringLiteral("e\u0301");  // the same letter, typed as two characters
  const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
  const Case cases[] = {
      {"plain", QStringLiteral("ON AIR"), QStringLiteral("ON AIR"), {}},
      {"eight composed letters", QString(8, QLatin1Char('x')).replace(0, 1, e), QString(8, QLatin1Char('x')).replace(0, 1, e), {}},
      {"eight letters typed with marks", eMark.repeated(8), e.repeated(8), {}},
      {"nine letters typed with marks", eMark.repeated(9), {},
       QStringLiteral("PS is 9 characters long; the field takes at most 8")},
      {"five emoji", grin.repeated(5), {},
       QStringLiteral("PS holds ") + grin + QStringLiteral(", which the card's character set cannot carry")},
      {"a letter the card lacks, twice", QStringLiteral("\u0141\u00F3d\u017A \u0141"), {},
       QStringLiteral("PS holds \u0141\u017A, which the card's character set cannot carry")},
      {"a control character", QStringLiteral("A\tB"), {}, QStringLiteral("PS holds a control character")},
  };
  for (const Case& c : cases) {
    const auto checked = CheckRequest({QStringLiteral("ps"), c.value}, limits);
    if (c.taken.isEmpty()) {
      const QString* refusal = std::get_if<QString>(&checked);
      ASSERT_NE(refusal, nullptr) << c.name;
      EXPECT_EQ(*refusal, c.refusal) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<Command>(checked)) << c.name;
      EXPECT_EQ(std::get<Command>(checked).text, c.taken) << c.name;
    }
  }
  EXPECT_EQ(PersonCount(grin.repeated(5)), 5);
  EXPECT_EQ(PersonCount(eMark.repeated(3)), 3);
}

TEST(RemoteText, PowerLevelsAreDigitsUpTo15) {
  const std::pair<const char*, int> cases[] = {{"0", 0},    {"15", 15},  {"007", 7},  {"0015", 15},
                                               {"16", -1},  {"-1", -1},  {"", -1},    {"7 ", -1},
                                               {"+7", -1},  {"1e1", -1}, {"99999999999", -1}};
  for (const auto& [value, level] : cases) {
    const auto checked = CheckRequest({QStringLiteral("power"), QString::fromLatin1(value)}, {});
    if (level < 0) {
      EXPECT_TRUE(std::holds_alternative<QString>(checked)) << value;
    } else {
      ASSERT_TRUE(std::holds_alternative<Command>(checked)) << value;
      EXPECT_EQ(std::get<Command>(checked).level, level) << value;
    }
  }
}

// Every word of a start is understood, or the start is refused with one line: with a running copy
// and without one.
TEST(RemoteText, EveryWordOfTheCommandLineIsUnderstood) {
  using Mode = ClientPlan::Mode;
  struct Case {
    const char* name;
    QStringList words;  // after the program's name
    Mode mode;
    QString commandOrProblem;
    QString argument;
  };
  const Case cases[] = {
      {"nothing", {}, Mode::Window, {}, {}},
      {"the toolkit's options", {"-platform", "offscreen", "-style=fusion", "-reverse"}, Mode::Window, {}, {}},
      {"a command after the toolkit's", {"-platform", "xcb", "--freq", "99.8"}, Mode::Command, "freq", "99.8"},
      {"a value that looks like an option", {"--ps", "-reverse"}, Mode::Command, "ps", "-reverse"},
      {"one dash", {"-freq", "99.8"}, Mode::BadUsage, "unknown option -freq (options start with --)", {}},
      {"no dash", {"freq", "99.8"}, Mode::BadUsage,
       "unexpected word 'freq' (a value with blanks goes in quotes)", {}},
      {"short help", {"-h"}, Mode::BadUsage, "unknown option -h (options start with --)", {}},
      {"short version", {"-v"}, Mode::BadUsage, "unknown option -v (options start with --)", {}},
      {"a value with blanks, unquoted", {"--ps", "ON", "AIR"}, Mode::BadUsage,
       "unexpected word 'AIR' (a value with blanks goes in quotes)", {}},
      {"a word after a command without value", {"--status", "extra"}, Mode::BadUsage,
       "unexpected word 'extra' (a value with blanks goes in quotes)", {}},
      {"the toolkit's option without its value", {"-platform"}, Mode::BadUsage, "-platform needs a value", {}},
      {"an option with a line break", {"--x\ny"}, Mode::BadUsage, "unknown option --x\uFFFDy", {}},
      {"two commands", {"--on", "--off"}, Mode::BadUsage, "one command at a time", {}},
      {"two commands with values", {"--freq", "99.8", "--power", "3"}, Mode::BadUsage,
       "one command at a time", {}},
      {"a command with a value, then one without", {"--ps", "ON AIR", "--on"}, Mode::BadUsage,
       "one command at a time", {}},
      {"help beside a command", {"--status", "--help"}, Mode::Help, {}, {}},
      {"help beside a stray word", {"--help", "extra"}, Mode::BadUsage,
       "unexpected word 'extra' (a value with blanks goes in quotes)", {}},
      {"version", {"--version"}, Mode::Version, {}, {}},
  };
  for (const Case& c : cases) {
    const ClientPlan plan = PlanFromArguments(QStringList{QStringLiteral("Skyfon_RDS")} + c.words);
    EXPECT_EQ(plan.mode, c.mode) << c.name;
    if (c.mode == Mode::BadUsage) {
      EXPECT_EQ(plan.problem, c.commandOrProblem) << c.name;
    }
    if (c.mode == Mode::Command) {
      EXPECT_EQ(plan.request.command, c.commandOrProblem) << c.name;
      EXPECT_EQ(plan.request.argument, c.argument) << c.name;
    }
  }
}

// The Windows console companion starts the program detached, without waiting for its answer,
// only when the start opens the window; any other start (a command, --help, a word the program
// refuses) is waited for, so that its answer and exit status reach cmd. It decides on the words
// as wide strings, before the program reads them: its decision must be the program's.
TEST(RemoteText, TheConsoleCompanionDetachesOnlyAStartThatOpensTheWindow) {
  struct Case {
    const char* name;
    std::vector<const wchar_t*> words;  // after the program's name
    bool detached;
  };
  const Case cases[] = {
      {"no word", {}, true},
      {"the toolkit's options", {L"-style", L"fusion", L"-reverse"}, true},
      {"the toolkit's option with its value glued", {L"-style=fusion"}, true},
      {"a value that looks like a command", {L"-qwindowtitle", L"--off"}, true},
      {"-off", {L"-off"}, false},
      {"-h", {L"-h"}, false},
      {"-help", {L"-help"}, false},
      {"-version", {L"-version"}, false},
      {"-status", {L"-status"}, false},
      {"a toolkit's name with more after it", {L"-styles"}, false},
      {"a toolkit's option without its value", {L"-style"}, false},
      {"a command after the toolkit's options", {L"-platform", L"windows", L"--on"}, false},
      {"--off", {L"--off"}, false},
      {"--help", {L"--help"}, false},
      {"an unknown -- option", {L"--of"}, false},
      {"/?", {L"/?"}, false},
      {"a stray word", {L"99.8"}, false},
      {"a lone dash", {L"-"}, false},
      {"an empty word", {L""}, false},
  };
  for (const Case& c : cases) {
    std::vector<const wchar_t*> words{L"Skyfon_RDS.exe"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(toolkit::OpensWindow(static_cast<int>(words.size()), words.data()), c.detached) << c.name;
    // The program's own reading of the same words.
    QStringList arguments;
    for (const wchar_t* w : words) arguments << QString::fromWCharArray(w);
    EXPECT_EQ(PlanFromArguments(arguments).mode == ClientPlan::Mode::Window, c.detached) << c.name;
  }
}

// Windows users ask for the help with /?; elsewhere it is a word like any other path.
TEST(RemoteText, SlashQuestionMarkAsksForTheHelpOnWindowsOnly) {
  const ClientPlan plan = PlanFromArguments({QStringLiteral("Skyfon_RDS"), QStringLiteral("/?")});
  if (kSlashHelp) {
    EXPECT_EQ(plan.mode, ClientPlan::Mode::Help);
  } else {
    EXPECT_EQ(plan.mode, ClientPlan::Mode::BadUsage);
    EXPECT_EQ(plan.problem, QStringLiteral("unexpected word '/?' (a value with blanks goes in quotes)"));
  }
  const ClientPlan stray = PlanFromArguments({QStringLiteral("Skyfon_RDS"), QStringLiteral("/?"),
                                              QStringLiteral("extra")});
  EXPECT_EQ(stray.mode, ClientPlan::Mode::BadUsage);
}

constexpr bool k2005 = BuildProfile.Year == 2005;

// The range and steps that --help promises: what the window's buttons reach, the 2005 program's
// 100 kHz fine steps and the 2006+ program's 50 kHz ones.
struct FreqCase {
  const char* text;
  std::optional<std::uint32_t> khz2005, khz2006;
};

TEST(RemoteText, AFrequencyIsTakenWhenTheWindowsStepsReachIt) {
  const FreqCase cases[] = {
      {"99.8", 99800, 99800},
      {"99.85", std::nullopt, 99850},      // between the 2005 program's steps
      {"100.05", std::nullopt, 100050},
      {"100.1", 100100, 100100},
      {"100.100", 100100, 100100},
      {"99.83", std::nullopt, std::nullopt},  // between the steps of either program
      {"99.875", std::nullopt, std::nullopt},
      {"87.5", 87500, 87500},
      {"87.45", std::nullopt, 87450},      // below the 2005 range
      {"86", std::nullopt, 86000},
      {"86.05", std::nullopt, 86050},
      {"85.95", std::nullopt, std::nullopt},
      {"108", 108000, 108000},
      {"107.95", std::nullopt, 107950},
      {"108.05", std::nullopt, std::nullopt},
      {"108.1", std::nullopt, std::nullopt},
      // The same number written with more zeros; anything beyond digits and one point is not.
      {"99.8000", 99800, 99800},
      {"0099.8", 99800, 99800},
      {"099.80", 99800, 99800},
      {"99.", std::nullopt, std::nullopt},
      {".8", std::nullopt, std::nullopt},
      {"99.8\n", std::nullopt, std::nullopt},
      {"100.0001", std::nullopt, std::nullopt},
      {"1099.8", std::nullopt, std::nullopt},
  };
  for (const FreqCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::uint32_t> want = k2005 ? c.khz2005 : c.khz2006;
    EXPECT_EQ(ParseMHz(QString::fromLatin1(c.text)), want);
    const auto checked = CheckRequest({QStringLiteral("freq"), QString::fromLatin1(c.text)}, {});
    if (want) {
      const Command* command = std::get_if<Command>(&checked);
      ASSERT_NE(command, nullptr);
      EXPECT_EQ(command->kind, Command::Kind::Freq);
      EXPECT_EQ(command->kHz, *want);
    } else {
      EXPECT_TRUE(std::holds_alternative<QString>(checked));
    }
  }
}

// A refused frequency is echoed as it was given, whatever it holds; the range and this build's
// step follow it.
TEST(RemoteText, ARefusedFrequencyIsEchoedAsGivenWithTheRangeAndStep) {
  const QString range = k2005 ? QStringLiteral("87.500 to 108.000 MHz in steps of 0.1 MHz")
                              : QStringLiteral("86.000 to 108.000 MHz in steps of 0.05 MHz");
  for (const char* value : {"120", "%000", "%1 %2%3", "99.8%", "99.83"}) {
    const auto checked = CheckRequest({QStringLiteral("freq"), QString::fromUtf8(value)}, {});
    const QString* refusal = std::get_if<QString>(&checked);
    ASSERT_NE(refusal, nullptr) << value;
    EXPECT_EQ(*refusal, QStringLiteral("'") + QString::fromUtf8(value) +
                            QStringLiteral("' is no frequency of this transmitter: ") + range)
        << value;
  }
}

struct ReportCase {
  const char* name;
  QByteArray answer;
  int exitCode;
  QByteArray out, err;
};

TEST(RemoteText, AnswerBecomesTheClientsOutputAndExitCode) {
  const ReportCase cases[] = {
      {"done", "ok\n", kExitDone, "ok\n", {}},
      {"status", "ok\nfrequency=99.800MHz\npower=5\n", kExitDone, "frequency=99.800MHz\npower=5\n", {}},
      {"refused", "error unknown command 'x'\n", kExitRefused, {}, "refused: unknown command 'x'\n"},
      {"busy", "busy the window is still starting\n", kExitBusy, {},
       "card busy: the window is still starting\n"},
      {"not stored", "unstored Failed to set data for 'Freq'\n", kExitNotStored, {},
       "done on the card, but not stored: Failed to set data for 'Freq'\n"},
      {"no card", "nocard the window holds no open card\n", kExitNoCard, {},
       "no card open: the window holds no open card\n"},
      // An answer never drives the terminal.
      {"escape in a line", "ok\nps=\x1B[2J\n", kExitDone, "ps=\xEF\xBF\xBD[2J\n", {}},
      {"escape in a reason", "error \x1B]0;x\x07\n", kExitRefused, {},
       "refused: \xEF\xBF\xBD]0;x\xEF\xBF\xBD\n"},
      {"closed without an answer", {}, kExitBusy, {},
       "card busy: the running copy closed the channel without an answer; try again\n"},
      {"unreadable", "OK\n", kExitRefused, {}, "refused: unreadable answer from the running copy\n"},
      // Each line is printed as a C string: it ends at a zero character.
      {"zero in a line", QByteArray("ok\nps=A\0B\nrt=C\n", 15), kExitDone, "ps=A\nrt=C\n", {}},
      {"zero in a reason", QByteArray("error a\0b\n", 10), kExitRefused, {}, "refused: a\n"},
      {"not UTF-8", "error \xff\n", kExitRefused, {}, "refused: \xEF\xBF\xBD\n"},
  };
  for (const ReportCase& c : cases) {
    const ClientReport r = ReportAnswer(c.answer);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

}  // namespace
}  // namespace skyfon::remote
