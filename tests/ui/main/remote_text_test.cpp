// The remote channel's texts without a window or a socket: how the window cuts a request line out
// of the bytes a client sends, and what a client start prints for the window's answer and with
// which exit code.
#include <gtest/gtest.h>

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

// A refused frequency is echoed as it was given, whatever it holds; the range follows it.
TEST(RemoteText, ARefusedFrequencyIsEchoedAsGiven) {
  const QString range = QStringLiteral("%1 to %2 MHz in steps of 0.05 MHz")
                            .arg(QString::number(BuildProfile.LowerBoundKHz / 1000.0, 'f', 3),
                                 QString::number(BuildProfile.UpperBoundKHz / 1000.0, 'f', 3));
  for (const char* value : {"120", "%000", "%1 %2%3", "99.8%"}) {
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
