// The remote channel's texts without a window or a socket: how the window cuts a request line out
// of the bytes a client sends, and what a client start prints for the window's answer and with
// which exit code.
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "hw/build_profile.hpp"
#include "ui/main/remote_text.hpp"

namespace skyfon::remote {
namespace {

struct ReceivedCase {
  const char* name;
  QByteArray bytes;
  Received::Kind kind;
  QByteArray line;
};

TEST(RemoteText, RequestLineIsTheBytesBeforeTheFirstLineEndWithinTheFirst1025) {
  const QByteArray limit(kMaxRequestBytes, 'y');
  const ReceivedCase cases[] = {
      {"one line", "freq 99.8\n", Received::Kind::Line, "freq 99.8"},
      {"more after it", "on\noff\n", Received::Kind::Line, "on"},
      {"empty line", "\n", Received::Kind::Line, ""},
      {"no line end yet", "freq 99.8", Received::Kind::Incomplete, {}},
      {"nothing", {}, Received::Kind::Incomplete, {}},
      {"1024 bytes, then the end", limit + '\n', Received::Kind::Line, limit},
      {"1024 bytes without an end", limit, Received::Kind::Incomplete, {}},
      {"1025 bytes without an end", limit + 'y', Received::Kind::TooLong, {}},
  };
  for (const ReceivedCase& c : cases) {
    const Received got = ReceivedRequest(c.bytes);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.line, c.line) << c.name;
  }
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
      {"closed without an answer", {}, kExitRefused, {},
       "refused: the running copy closed the channel without an answer\n"},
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
